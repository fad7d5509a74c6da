// The nodefile tool, run as a sysop runs it: records made, shown and edited, byte for byte, and every bad request
// refused with the file left as it was.
#include "door/NodeDefaults.h"
#include "door/NodeFiles.h"
#include "tests/support/Emulator.h"
#include "tests/support/NodeRecords.h"
#include "tests/support/Pty.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

// What one run of the tool left behind. Code is the exit code, or -1 when the process did not exit
// normally, so a crash can't pass for one of the tool's own codes.
struct Result {
    int Code;
    std::string Out, Err;
};

// Wraps an argument in single quotes, inside which the shell expands nothing. A single quote in
// the text closes the quoting, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
// An empty argument still yields '' and so isn't lost.
std::string Quote(const std::string& arg) {
    std::string q = "'";
    for (char c : arg)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Each test gets its own scratch folder, which holds the records under test as well as the
// captured output. A test must therefore not name a record "out" or "err", since Run writes over
// those.
class NodeFileToolTest : public ::testing::Test {
  protected:
    void SetUp() override { Dir = MakeScratchDir("nodefile"); }
    void TearDown() override { std::filesystem::remove_all(Dir); }

    // Builds one shell line from the arguments, each quoted, and sends the two output streams to
    // separate files. The program part goes in as ShellProgram gives it, without Quote. The texts
    // are read back before returning, so a later Run may overwrite the files without harming an
    // earlier Result.
    Result Run(const std::vector<std::string>& args) {
        std::string command = ShellProgram(WARDEN_BUILD_DIR "/nodefile");
        for (const std::string& a : args)
            command += " " + Quote(a);
        command += " >" + Quote(Dir + "/out") + " 2>" + Quote(Dir + "/err");
        int status = std::system(command.c_str());
        // std::system gives a wait status, not an exit code: an exit with 2 has to be unpacked by
        // WEXITSTATUS, which means something only when WIFEXITED holds.
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadText(Dir + "/out"), ReadText(Dir + "/err")};
    }
    json Show(const std::string& path) {
        Result r = Run({"show", path});
        // EXPECT and not ASSERT, because ASSERT returns without a value and can't be used in a
        // function that returns json. After a failure the parse still runs, and throws if the
        // output isn't JSON, which ends the test.
        EXPECT_EQ(r.Code, 0) << r.Err;
        return json::parse(r.Out);
    }
    // A record of the size with every byte different from its neighbours, so that a byte moved or lost shows; no
    // byte is 0, which a command line cannot carry inside a text.
    Bytes Patterned(size_t size) {
        Bytes b(size);
        // The remainder lies in 0 to 254, so adding 1 gives 1 to 255. The run starts 6, 19, 32,
        // and since 13 and 255 share no factor it repeats only after 255 bytes.
        for (size_t i = 0; i < size; ++i)
            b[i] = static_cast<uint8_t>((i * 13 + 5) % 255 + 1);
        return b;
    }
    std::string Dir;
};

TEST_F(NodeFileToolTest, NewDropFileHasTheDefaultsAndTheGivenFields) {
    std::string path = Dir + "/TWDOOR.1";
    Result r = Run({"new", "drop", path, "UserName=Ada Caller", "SecondsLeft=-5", "UploadTotal=1234.5",
                    "UserInfo2=Caf\xC3\xA9 \xE2\x96\x88"});
    ASSERT_EQ(r.Code, 0) << r.Err;
    Bytes bytes = ReadBytes(path);
    // The size must be settled before the memcpy below, which would read past the end of a shorter
    // file.
    ASSERT_EQ(bytes.size(), sizeof(DropFileRecord));
    DropFileRecord drop;
    std::memcpy(&drop, bytes.data(), sizeof drop);
    EXPECT_EQ(drop.UserName.View(), "Ada Caller");
    // The two-byte UTF-8 letter becomes the single byte 82 and the three-byte block becomes DB, so
    // the stored length is 6 though the argument had 9 bytes.
    EXPECT_EQ(drop.UserInfo2.View(), "Caf\x82 \xDB") << "texts are stored in code page 437";
    // The plus makes a temporary copy of the value. EXPECT_EQ takes its arguments by reference,
    // which can't bind to an unaligned packed field.
    EXPECT_EQ(+drop.SecondsLeft, -5);
    double uploadTotal = drop.UploadTotal; // the field is unaligned in the packed record
    EXPECT_EQ(uploadTotal, 1234.5);
    EXPECT_EQ(drop.Emulation.View(), "ANS");
    EXPECT_EQ(drop.StatusBarOn, 1);
    EXPECT_EQ(drop.LocalMode, 1);

    // Reading through the tool checks the way back: the code page bytes must come out as the UTF-8
    // that was given.
    json shown = Show(path);
    EXPECT_EQ(shown["UserName"], "Ada Caller");
    EXPECT_EQ(shown["UserInfo2"], "Caf\xC3\xA9 \xE2\x96\x88");
    EXPECT_EQ(shown["SecondsLeft"], -5);
    EXPECT_EQ(shown["UploadTotal"], 1234.5);
}

// A new record is the kit's default record, the one warden-run and a door's own start from a drop file make too,
// with the given fields; the sample BBS's script gives only what differs from it.
TEST_F(NodeFileToolTest, NewStartsFromTheKitsDefaultRecords) {
    std::string config = Dir + "/CONFIG.1", drop = Dir + "/TWDOOR.1";
    ASSERT_EQ(Run({"new", "config", config, "DropFilePath=C:\\BBS\\NODE1"}).Code, 0);
    ASSERT_EQ(Run({"new", "drop", drop}).Code, 0);
    NodeConfigRecord expectedConfig;
    DefaultNodeConfig(expectedConfig);
    // The text is laid over the default record by hand, with a length of 12 for C:\BBS\NODE1. The
    // whole-record compare further down also covers the bytes behind the text, so those must still
    // be what the default put there.
    expectedConfig.DropFilePath.Length = 12;
    std::memcpy(expectedConfig.DropFilePath.Chars, "C:\\BBS\\NODE1", 12);
    DropFileRecord expectedDrop;
    DefaultDropFile(expectedDrop);
    Bytes c = ReadBytes(config), d = ReadBytes(drop);
    ASSERT_EQ(c.size(), sizeof expectedConfig);
    ASSERT_EQ(d.size(), sizeof expectedDrop);
    EXPECT_EQ(std::memcmp(c.data(), &expectedConfig, c.size()), 0);
    EXPECT_EQ(std::memcmp(d.data(), &expectedDrop, d.size()), 0);

    // The sample BBS: the defaults where the script gives nothing, its own fields where it does.
    std::string sample = Dir + "/sample";
    // The script is handed the tool and the folder to fill. Its standard output is dropped but its
    // errors stay visible in the test log.
    std::string command = "bash " WARDEN_SOURCE_DIR "/tools/make-sample-bbs " +
                          Quote(RunnableProgram(WARDEN_BUILD_DIR "/nodefile")) + " " + Quote(sample) + " >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    json sc = Show(sample + "/BBS/CONFIG.1"), sd = Show(sample + "/BBS/NODE1/TWDOOR.1");
    EXPECT_EQ(sc["ComPortNumber"], 1);
    EXPECT_EQ(sc["StatusFore"], 15);
    EXPECT_EQ(sc["StatusBack"], 1);
    EXPECT_EQ(sc["StatusAltFore"], 14);
    EXPECT_EQ(sc["DropFilePath"], "C:\\BBS\\NODE1");
    EXPECT_EQ(sc["MacroText1"], "@X0FHello from the sysop!");
    EXPECT_EQ(sd["SecondsLeft"], 3600);
    EXPECT_EQ(sd["Emulation"], "ANS");
    EXPECT_EQ(sd["StatusBarOn"], 1);
    EXPECT_EQ(sd["LocalMode"], 1);
    EXPECT_EQ(sd["CaptureOn"], 0);
    EXPECT_EQ(sd["UserName"], "Sample Caller");
    EXPECT_EQ(sd["BaudRate"], 38400);
}

TEST_F(NodeFileToolTest, HelpAndVersionGoToStandardOutput) {
    Result help = Run({"--help"});
    EXPECT_EQ(help.Code, 0);
    // rfind with position 0 can match only at the very start, so this is a "begins with" test and
    // the rest of the help may change freely.
    EXPECT_EQ(help.Out.rfind("usage: nodefile show FILE", 0), 0u) << help.Out;
    EXPECT_EQ(help.Err, "");
    Result version = Run({"--version"});
    EXPECT_EQ(version.Code, 0);
    EXPECT_EQ(version.Out, "nodefile (Warden door kit) " WARDEN_VERSION "\n");
    // Wrong usage of the command line exits with 2, while a well-formed request that is refused
    // exits with 1.
    EXPECT_EQ(Run({"--nonsense"}).Code, 2);
}

TEST_F(NodeFileToolTest, ShowNamesEveryFieldTheDoorReads) {
    std::string config = Dir + "/CONFIG.1", drop = Dir + "/TWDOOR.1";
    // The $ relies on the quoting in Run: unquoted, the shell would expand $3 to nothing and pass
    // F8.
    ASSERT_EQ(Run({"new", "config", config, "DropFilePath=C:\\BBS\\NODE1", "MacroText20=bye", "ComBaseText=$3F8"}).Code,
              0);
    ASSERT_EQ(Run({"new", "drop", drop}).Code, 0);
    json c = Show(config), d = Show(drop);
    for (const char* name :
         {"DropFilePath", "CapturePath", "ComIrq", "ComVectorText", "ComBaseText", "ComPortNumber", "StatusFore",
          "StatusBack", "StatusAltFore", "LocalAnsiNoColour", "MacroText1", "MacroText20"})
        EXPECT_TRUE(c.contains(name)) << name;
    // The names above prove only that those are present. Comparing the count with FieldsOf catches
    // a field left out of show or one shown beyond the table.
    EXPECT_EQ(c.size(), FieldsOf(NodeRecordKind::Config).size());
    EXPECT_EQ(c["MacroText20"], "bye");
    EXPECT_EQ(c["ComBaseText"], "$3F8");
    for (const char* name : {"UserName",      "UserInfo2",     "ConfAccess",    "SecurityLevel", "UploadCount",
                             "DownloadCount", "UploadTotal",   "DownloadTotal", "SecondsLeft",   "SysopChatted",
                             "CarrierLost",   "FlagS",         "FlagC",         "StatusBarOn",   "CaptureOn",
                             "FlagF",         "ChatRequested", "Emulation",     "LocalMode",     "BaudRate"})
        EXPECT_TRUE(d.contains(name)) << name;
    EXPECT_EQ(d.size(), FieldsOf(NodeRecordKind::Drop).size());
}

// Every field shown is set back with the value shown: the file must come out byte for byte as it was, so show
// loses nothing and set touches nothing else.
TEST_F(NodeFileToolTest, ShowThenSetRoundTripsEveryByte) {
    // Both records go under the same neutral file name and no kind is given to the tool, so it has
    // to tell them apart by the file itself.
    for (size_t size : {sizeof(NodeConfigRecord), sizeof(DropFileRecord)}) {
        std::string path = Dir + "/record";
        Bytes original = Patterned(size);
        // Text lengths within their fields, and doubles that are numbers, as a BBS writes them.
        if (size == sizeof(DropFileRecord)) {
            // A text is a length byte followed by its characters. UserName takes offset 0 and 30
            // characters, so the next length is at 31; that one's 170 characters put the following
            // length at 202. These offsets are written out and must follow any change of the
            // record's layout.
            original[0] = 30;
            original[31] = 170;
            original[202] = 11;
            original[761] = 3;
            double total = 99.25;
            std::memcpy(&original[235], &total, 8);
            std::memcpy(&original[243], &total, 8);
            // The flags the door toggles hold 0 or 1, the only values the tool takes for them.
            for (size_t flag : {size_t{754}, size_t{755}, size_t{756}, size_t{757}, size_t{758}})
                original[flag] = flag % 2;
        } else {
            original[174] = 255;
            original[723] = 121;
            original[846] = 3;
            original[850] = 6;
            // The twenty macro texts lie 66 bytes apart. Their lengths run 0, 3, 6 up to 57, which
            // covers an empty text and stays below the 65 characters that fit between two length
            // bytes.
            for (int k = 0; k < 20; ++k)
                original[static_cast<size_t>(2313 + 66 * k)] = static_cast<uint8_t>(k * 3);
        }
        WriteBytes(path, original);
        json shown = Show(path);
        std::vector<std::string> args = {"set", path};
        // A string is passed as its plain text, because dump would add JSON quotes and escapes
        // that would then be stored. Numbers go through dump, which prints a double so that it
        // reads back to the same value.
        for (auto& [name, value] : shown.items())
            args.push_back(name + "=" + (value.is_string() ? value.get<std::string>() : value.dump()));
        Result r = Run(args);
        ASSERT_EQ(r.Code, 0) << r.Err;
        EXPECT_EQ(ReadBytes(path), original) << size;
    }
}

// A total too small for a normal double is still a number: show must give it, not end on it.
TEST_F(NodeFileToolTest, ShowGivesASubnormalTotal) {
    std::string path = Dir + "/TWDOOR.1";
    Bytes record(sizeof(DropFileRecord), 0);
    // The smallest positive double, with just its lowest bit set. Number conversions may report
    // such a value as underflow though the result is usable.
    double tiny = 5e-324;
    std::memcpy(&record[offsetof(DropFileRecord, UploadTotal)], &tiny, sizeof tiny);
    WriteBytes(path, record);
    json shown = Show(path);
    EXPECT_EQ(shown["UploadTotal"], tiny);
    EXPECT_EQ(shown["DownloadTotal"], 0.0);
}

TEST_F(NodeFileToolTest, SetChangesOnlyTheFieldsBytes) {
    std::string path = Dir + "/TWDOOR.1";
    // The pattern is left uncorrected here, so the flag at offset 754 holds 118, which set would
    // refuse as a new value. The request must still succeed: only the fields named are checked.
    Bytes original = Patterned(sizeof(DropFileRecord));
    WriteBytes(path, original);
    ASSERT_EQ(Run({"set", path, "SecondsLeft=600", "FlagS=1", "Emulation=AS"}).Code, 0);
    Bytes now = ReadBytes(path);
    Bytes expected = original;
    int32_t seconds = 600;
    std::memcpy(&expected[offsetof(DropFileRecord, SecondsLeft)], &seconds, 4);
    expected[offsetof(DropFileRecord, FlagS)] = 1;
    // The length byte comes first and drops to 2, then the two characters follow.
    expected[offsetof(DropFileRecord, Emulation)] = 2;
    expected[offsetof(DropFileRecord, Emulation) + 1] = 'A';
    expected[offsetof(DropFileRecord, Emulation) + 2] = 'S';
    EXPECT_EQ(now, expected) << "the third character of the old text stays as it was";
}

// One refused request: the arguments after the path, and a piece of the error text that shows it
// was refused for the intended reason.
struct RefusalCase {
    const char* Name;
    std::vector<std::string> Pairs;
    const char* Says;
};

// The limits are tried one step past the edge: 31 characters for 30, 256 for a byte, 2147483648
// for an int32. The case with a good field before a bad one shows that nothing is written until
// every pair has passed.
TEST_F(NodeFileToolTest, BadRequestsAreRefusedAndLeaveTheFileAlone) {
    const RefusalCase cases[] = {
        {"text one too long", {"UserName=" + std::string(31, 'x')}, "does not fit in 30"},
        {"byte above 255", {"SecurityLevel=256"}, "0 to 255"},
        {"negative byte", {"SecurityLevel=-1"}, "0 to 255"},
        {"a toggled flag other than 0 or 1", {"FlagS=2"}, "\"2\" is not 0 or 1"},
        {"int32 out of range", {"SecondsLeft=2147483648"}, "-2147483648 to 2147483647"},
        {"not a number", {"BaudRate=fast"}, "not a whole number"},
        {"real that is not a number", {"UploadTotal=lots"}, "not a number"},
        {"unknown field", {"Password=secret"}, "unknown field \"Password\" in a drop file; its fields are UserName, "},
        {"field of the other record", {"StatusFore=1"}, "unknown field"},
        {"no equals sign", {"SecondsLeft"}, "FIELD=VALUE"},
        {"a good field before a bad one", {"SecondsLeft=1", "SecurityLevel=999"}, "0 to 255"},
        {"a character code page 437 lacks", {"UserName=\xE2\x82\xAC"}, "code page 437"},
    };
    std::string path = Dir + "/TWDOOR.1";
    Bytes original = Patterned(sizeof(DropFileRecord));
    for (const RefusalCase& c : cases) {
        // Written afresh for each case, so damage done by one can't make the next fail too.
        WriteBytes(path, original);
        std::vector<std::string> args = {"set", path};
        args.insert(args.end(), c.Pairs.begin(), c.Pairs.end());
        Result r = Run(args);
        EXPECT_EQ(r.Code, 1) << c.Name;
        EXPECT_NE(r.Err.find(c.Says), std::string::npos) << c.Name << ": " << r.Err;
        EXPECT_EQ(ReadBytes(path), original) << c.Name;
    }
}

TEST_F(NodeFileToolTest, FilesOfTheWrongSizeAreRefused) {
    // The size must match a record exactly: an empty file is refused, and so are 1452 and 1454,
    // two bytes apart.
    for (size_t size : {size_t{0}, size_t{1452}, size_t{1454}, size_t{1500}, size_t{9999}}) {
        std::string path = Dir + "/odd";
        Bytes original = Patterned(size);
        WriteBytes(path, original);
        Result shown = Run({"show", path});
        EXPECT_EQ(shown.Code, 1) << size;
        EXPECT_NE(shown.Err.find("neither a node configuration"), std::string::npos) << shown.Err;
        // The field and value are valid for a drop file, so the size is the only ground for
        // refusal.
        EXPECT_EQ(Run({"set", path, "SecondsLeft=1"}).Code, 1) << size;
        EXPECT_EQ(ReadBytes(path), original) << size;
    }
    EXPECT_EQ(Run({"show", Dir + "/missing"}).Code, 1);
}

TEST_F(NodeFileToolTest, ABadNewWritesNoFile) {
    std::string path = Dir + "/CONFIG.1";
    // The path is good and only the port number is beyond a byte, so this shows that the file
    // isn't created before all fields are checked.
    EXPECT_EQ(Run({"new", "config", path, "DropFilePath=C:\\BBS", "ComPortNumber=300"}).Code, 1);
    EXPECT_FALSE(std::filesystem::exists(path));
    Result r = Run({"new", "config", path});
    EXPECT_EQ(r.Code, 1);
    EXPECT_NE(r.Err.find("needs DropFilePath="), std::string::npos) << r.Err;
    EXPECT_FALSE(std::filesystem::exists(path));
    // An unknown kind of record and an empty command line count as wrong usage, hence 2 and not 1.
    EXPECT_EQ(Run({"new", "menu", path}).Code, 2);
    EXPECT_EQ(Run({}).Code, 2);
}

TEST_F(NodeFileToolTest, NewReplacesAnExistingRecordOnlyWhenAskedTo) {
    std::string path = Dir + "/TWDOOR.1";
    Bytes original = Patterned(sizeof(DropFileRecord));
    WriteBytes(path, original);
    Result r = Run({"new", "drop", path});
    EXPECT_EQ(r.Code, 1);
    EXPECT_NE(r.Err.find("is there already"), std::string::npos) << r.Err;
    EXPECT_EQ(ReadBytes(path), original);
    // The option stands before the kind. The old file is full of pattern bytes, so the 60 shown
    // next can come only from the new record.
    ASSERT_EQ(Run({"new", "--force", "drop", path, "SecondsLeft=60"}).Code, 0);
    EXPECT_EQ(Show(path)["SecondsLeft"], 60);
}

TEST_F(NodeFileToolTest, AFileThatCannotBeReadOrWrittenIsReportedWithTheSystemsReason) {
    Result missing = Run({"show", Dir + "/missing"});
    EXPECT_NE(missing.Err.find("cannot be read: No such file or directory"), std::string::npos) << missing.Err;
    // The parent folders don't exist and new doesn't make them, so the open itself fails with the
    // system's message.
    Result noFolder = Run({"new", "drop", Dir + "/no/such/TWDOOR.1"});
    EXPECT_NE(noFolder.Err.find("cannot be written: No such file or directory"), std::string::npos) << noFolder.Err;
}

} // namespace
