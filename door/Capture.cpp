// The capture file: a plain-text copy of everything sent to the caller, kept while the sysop's Alt-Q has it on.
#include "door/DoorState.h"
#include "door/NodeFiles.h"

void OpenCapture() {
    std::string name = std::string(NodeConfig.CapturePath.View()) + "\\TWCAP" + IntToStr(Door.NodeNumber) + ".CAP";
    AssignText(Door.CaptureFile, name);
    // An earlier capture of this node is carried on, not overwritten.
    if (FileExists(name))
        AppendText(Door.CaptureFile);
    else
        RewriteText(Door.CaptureFile);
}
