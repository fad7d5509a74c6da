#include "door/NodeFiles.h"

#include "platform/dos/Dos.h"

#include <cstring>

NodeConfigRecord NodeConfig;
DropFileRecord DropFile;

void NodeFilesReset() {
    std::memset(&NodeConfig, 0, sizeof NodeConfig);
    std::memset(&DropFile, 0, sizeof DropFile);
}

void ReadNodeConfig(std::string_view path) {
    std::memset(&NodeConfig, 0, sizeof NodeConfig);
    RecordFile file;
    AssignFile(file, path);
    // The BBS may hold its configuration open on other nodes, so this one open shares it with everyone.
    ResetFile(file, sizeof NodeConfig, OpenReadWrite | OpenDenyNone);
    ReadRecord(file, &NodeConfig);
    CloseFile(file);
}

void ReadDropFile(std::string_view path) {
    RecordFile file;
    AssignFile(file, path);
    ResetFile(file, sizeof DropFile, OpenReadWrite);
    ReadRecord(file, &DropFile);
    CloseFile(file);
}

void WriteDropFile(std::string_view path) {
    // Written beside the old file and put in its place, so that a write that fails leaves the BBS the drop file
    // it wrote instead of an empty one; the file ends exactly one record long, whatever it was before. A drop file
    // that the BBS also sees under another name, or has mounted there, is written where it is instead, so that
    // the BBS reads the door's changes under its own name.
    ReplaceFile(path, &DropFile, sizeof DropFile);
}
