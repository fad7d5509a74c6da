// How each kind of line opens from its COM port's setting (the openers that the rows of LineKinds.cpp name).
#include "platform/lines/LineFd.h"
#include "platform/lines/LineKinds.h"
#include "platform/lines/LinePty.h"
#include "platform/lines/LineScripted.h"
#include "platform/lines/LineSettings.h"
#include "platform/lines/LineTcp.h"
#include "platform/lines/LineTty.h"
#include "platform/lines/SysopLog.h"

OpenedLine OpenListenLine(int com, const ComSetting& s, std::string& error) {
    OpenedLine opened;
    std::unique_ptr<TcpLine> line = ListenTcp(s.Host, s.Port, error);
    if (!line) return opened;
    line->Com = "COM" + std::to_string(com);
    opened.Listener = line.get();
    opened.Line = std::move(line);
    return opened;
}

OpenedLine OpenConnectLine(int, const ComSetting& s, std::string& error) {
    return OpenedLine{ConnectTcp(s.Host, s.Port, error)};
}

OpenedLine OpenPtyLine(int com, const ComSetting& s, std::string& error) {
    OpenedLine opened;
    std::unique_ptr<PtyLine> line = OpenPty(s.Path, error);
    if (!line) return opened;
    std::string linked = line->Link.empty() ? "" : " (linked at " + line->Link + ")";
    SysopLogf(LogLevel::Notice, "COM%d: pty %s%s", com, line->SlaveName.c_str(), linked.c_str());
    opened.Pty = line.get();
    opened.Line = std::move(line);
    return opened;
}

OpenedLine OpenDescriptorLine(int, const ComSetting& s, std::string& error) {
    return OpenedLine{OpenFdLine(s.Fd, error)};
}

OpenedLine OpenTtyLine(int, const ComSetting& s, std::string& error) {
    return OpenedLine{OpenTty(s.Path, error)};
}

OpenedLine OpenScriptedLine(int, const ComSetting&, std::string&) {
    // The test bench's caller is on the line from the start.
    auto line = std::make_unique<ScriptedLine>();
    line->SetCarrier(true);
    OpenedLine opened;
    opened.Scripted = line.get();
    opened.Line = std::move(line);
    return opened;
}
