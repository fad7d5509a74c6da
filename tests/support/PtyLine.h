// End-to-end bench: node 1 of a fresh sample BBS whose COM1 is a pty line, its slave at Link, as a sysop sets a
// door up for a caller on a terminal program.
#pragma once

#include "tests/support/Pty.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <utility>

class PtyLineTest : public ::testing::Test {
  protected:
    // name: the scratch directory's.
    explicit PtyLineTest(std::string name) : Name(std::move(name)) {}
    void SetUp() override {
        Root = MakeScratchDir(Name);
        ASSERT_TRUE(MakeSampleBbs(Root, "LocalMode=0"));
        Link = Root + "/com1";
    }
    void TearDown() override { std::filesystem::remove_all(Root); }
    // The door's environment, the line's options (",wait=1") after its path.
    Environment Settings(const std::string& options = "") const {
        return {{"SYSTEM", "C:\\BBS"},
                {"DOOR_DRIVE_C", Root},
                {"DOOR_COM1", "pty:" + Link + options},
                {"DOOR_CONSOLE_DIR", Root},
                {"TERM", "xterm"}};
    }
    std::string Name, Root, Link;
};
