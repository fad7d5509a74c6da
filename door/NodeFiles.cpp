// Placeholder until its unit lands.
#include "door/NodeFiles.h"
NodeConfigRecord NodeConfig;
DropFileRecord DropFile;
void ReadNodeConfig(std::string_view) {}
void ReadDropFile(std::string_view) {}
void WriteDropFile(std::string_view) {}
