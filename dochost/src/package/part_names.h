// Names of the parts of an OPC package as its zip holds them: how a relationship's target
// resolves to one, and which part holds whose relationships. Part names compare without
// regard to case. Internal to the document host.
#pragma once

#include <string>

namespace docmill::dochost {

// Lower case byte by byte, the key part names are compared by.
std::string Lower(std::string s);
bool SameText(const std::string& a, const std::string& b);

// A part name as the zip holds it: no leading slash, percent-escapes resolved, "." and ".."
// segments applied. `base` is the folder a relationship's target is relative to.
std::string ResolvePartName(const std::string& base, const std::string& target);

// The folder of a part ("word/" for "word/document.xml"), the base of its relationships.
std::string FolderOf(const std::string& part);

// "word/_rels/document.xml.rels" for "word/document.xml".
std::string RelationshipsPartOf(const std::string& part);

// The part whose relationships a .rels part holds, "" for the package's own.
std::string SourceOfRelationships(const std::string& relsPart);

// The extension in lower case ("xml"); empty when the last segment has none.
std::string Extension(const std::string& part);

}  // namespace docmill::dochost
