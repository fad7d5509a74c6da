// Host files written whole: every byte of a write, and a file's contents replaced as a BBS's own files need it,
// by name or as the file that was read.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <sys/types.h>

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

// A file held from its read to its write-back (a BBS's drop file): the descriptor of the file that was read, its folder
// and its name there, so that the write-back goes to that file and to no other put in its place meanwhile.
struct HeldFile {
    std::string Path; // the name as given
    std::string Text; // the contents as read
    int Fd = -1;      // the file that was read
    int WriteFd = -1; // the same file open for writing, where this user may write it
    int WriteError = 0;
    int FolderFd = -1; // the folder that holds it (a link's target's folder, where the name was a link)
    std::string Leaf;  // its name in that folder
    dev_t Device = 0;
    ino_t Inode = 0;
    bool TooLarge = false; // the read stopped at a file longer than it may be

    HeldFile() = default;
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
    ~HeldFile();
};

// Opens and reads a regular file of at most maxSize bytes and holds it, writable too where this user may write
// it. false with the path and the reason (TooLarge set for a file longer than maxSize).
bool HoldFile(const std::string& path, size_t maxSize, HeldFile& file, std::string& error, bool writable = true);
// Replaces the held file's contents: a new file beside it renamed into place, with the old one's mode and owner, or,
// where the file has a second name, is a mount point of its own or its folder takes no new file, rewritten in
// place through the held descriptor. Refused, with the file left alone, when the name no longer names the file
// that was read (a link or another file put in its place).
bool ReplaceHeldFile(HeldFile& file, std::string_view text, std::string& error);
