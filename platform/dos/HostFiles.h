// Host files written whole: every byte of a write, and a file's contents replaced as a BBS's own files need it.
#pragma once

#include <cstddef>
#include <string>

// Writes every byte, going on after a signal; false at the first error, which errno then tells.
bool WriteAll(int fd, const void* data, size_t size);

// How a replacement ended: Error is 0, or the errno of the step that failed; WriteFailed tells a failed write from
// a file that could not be opened or made.
struct ReplaceResult {
    int Error = 0;
    bool WriteFailed = false;
};

// Replaces the contents of the host file at path (which need not exist yet) with the bytes, whole or not at all
// where the host allows it: a new file in the same folder, given the old one's mode and owner, renamed over it; a
// symbolic link is replaced at its target, so that it stays a link. Where that cannot work the bytes are written
// over the file where it is, without emptying it first, so that a file as long as before takes no new block: the
// file has other names (a new file would leave them on the old contents), its folder takes no new file, or it is a
// mount point of its own (a container's bind-mounted file).
ReplaceResult ReplaceHostFile(const std::string& path, const void* data, size_t size);
