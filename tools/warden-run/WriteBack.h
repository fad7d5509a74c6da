// A BBS's text file replaced with new contents, atomically where the folder allows it.
#pragma once

#include <string>
#include <string_view>

// Writes the text beside the file and renames it into place, keeping the file's mode and, where allowed, its
// owner and group; a link to the file is replaced at its target, so the link stays. Where no new file can be made
// in the folder, or the rename cannot be done, the file is rewritten where it is. false with the reason (the
// system's error text) in error; the file is then as it was, or, after a failed rewrite in place, as far as it
// was written.
bool ReplaceTextFile(const std::string& path, std::string_view text, std::string& error);
