// docmill merge --into: the documents of one merge, made from one template, joined into one
// document in their order. Each document's body follows the previous one's after a page
// break, or after a section break when the template's section has headers or footers (so
// that every letter keeps them); nothing follows the last. Bookmarks, drawing ids and
// footnote and endnote ids stay unique. The parts the documents share (styles, headers,
// images) are the first document's, copied without being unpacked; documents whose other
// parts differ (headers filled per record) are refused.
#pragma once

#include <string>
#include <vector>

namespace docmill::cli {

// Writes the joined document to `target` atomically (a temporary file in its folder, then a
// rename). Raises docmill::Exception naming the document and the cause.
void JoinDocuments(const std::vector<std::string>& documents, const std::string& target);

}  // namespace docmill::cli
