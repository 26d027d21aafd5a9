// The PDF converters of this process: up to a set number of LibreOffice workers
// (office_worker.h), started on first use and kept for the process's life, each converting
// one document at a time. Conversions from several threads run side by side.
#pragma once

#include <cstddef>
#include <filesystem>

namespace docmill::dochost {

// How many workers the pool keeps when the program does not say: a few, fewer where
// memory or cores are scarce.
int DefaultPdfWorkers();

// Converts the .docx `input` into the PDF `output` through a pooled worker, giving it
// `timeLimit` seconds; reports to the conversion watcher as ConvertDocument does. Returns
// false, having done nothing, when the pool is off (no workers) or LibreOffice's remote
// interface is not installed: the caller converts with a one-off soffice instead. Raises
// docmill::Exception with the cause otherwise.
bool ConvertPooled(const std::filesystem::path& input, const std::filesystem::path& output, int timeLimit);

}  // namespace docmill::dochost
