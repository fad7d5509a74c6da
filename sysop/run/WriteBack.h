// A BBS's text file replaced with new contents, atomically where the folder allows it.
#pragma once

#include <string>
#include <string_view>

// The file, which must be there and writable, replaced as ReplaceHostFile replaces it (beside it and renamed into
// place, or rewritten where it is when that cannot work). false with the reason (the system's error text) in
// error; the file is then as it was, or, after a failed rewrite in place, as far as it was written.
bool ReplaceTextFile(const std::string& path, std::string_view text, std::string& error);
