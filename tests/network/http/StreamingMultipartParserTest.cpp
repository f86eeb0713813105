/*
 * Feeds multipart bodies to the streaming parser and compares what ends up on disk with what the
 * parser reports. A table of bodies is run whole, cut in two and, for small bodies, byte by byte,
 * each time in a freshly reset directory, so that a result that depends on where a body is split
 * shows up. run() produces an Outcome and expectOutcome() checks it against the row. The other
 * tests drive a parser directly to look at its state between pieces, its temporary file, and links
 * and directories in the way.
 */
#include <zentrova/network/http/StreamingMultipartParser.h>

#include <zentrova/core/PartialUpload.h>

#include <tests/core/ScratchDirectory.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace zentrova::http {
namespace {

using Kind = StreamingMultipartParser::ErrorKind;
using FoundFiles = std::map<std::string, std::string>; // name -> content, as found on disk

struct Case {
    // Only the pointer is kept, so this has to be a string literal or something else that outlives
    // the case.
    const char* name;
    std::string body;
    FoundFiles before;     // present in the directory before the upload
    FoundFiles after;      // the directory afterwards
    std::string error;     // empty: no failure
    Kind kind = Kind::None;
    std::vector<std::string> fieldNames; // of the stored parts, in order
    // Checked only when not empty; a row that leaves it out makes no claim about content types.
    std::vector<std::string> contentTypes;
    uint64_t maxFileSize = 1 << 20;
    // With both flags false a name already in the directory is a conflict; unique picks a free
    // name instead, and overwrite replaces the old file.
    bool unique = false;
    bool overwrite = false;
};

// Builds one part for boundary B. The CRLF after the content belongs to the delimiter that
// follows, not to the content, so another part or kEnd has to come next for a complete body.
// Without a type the header is left out altogether, and the parser then reports
// application/octet-stream.
std::string part(const std::string& disposition, const std::string& content, const std::string& type = "") {
    std::string text = "--B\r\nContent-Disposition: " + disposition + "\r\n";
    if (!type.empty())
        text += "Content-Type: " + type + "\r\n";
    return text + "\r\n" + content + "\r\n";
}

const std::string kEnd = "--B--\r\n";

// n must not exceed the length of the text, or the subtraction wraps and nothing is cut. Cutting 3
// from a part holding abc removes the CRLF and the c, so the body ends in the middle of the
// content.
std::string cutShort(const std::string& text, std::size_t n) {
    return text.substr(0, text.size() - n);
}

Case make(const char* name, std::string body, FoundFiles before, FoundFiles after, std::string error = "",
          Kind kind = Kind::None, std::vector<std::string> fieldNames = {},
          std::vector<std::string> contentTypes = {}, uint64_t maxFileSize = 1 << 20, bool unique = false,
          bool overwrite = false) {
    return Case{name, std::move(body), std::move(before), std::move(after), std::move(error), kind, std::move(fieldNames),
                std::move(contentTypes), maxFileSize, unique, overwrite};
}

struct Outcome {
    StreamingMultipartParser::Result result;
    FoundFiles disk;
    bool lastReturn = true;
    std::vector<uint64_t> reported; // the sizes onFileStored was told
};

// Looks at the top level only and includes names starting with a dot, so a temporary upload file
// left behind shows up as a difference.
FoundFiles filesIn(const std::string& directory) {
    FoundFiles files;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        files[entry.path().filename().string()] = test::readAll(entry.path().string());
    return files;
}

// The runs of a test share one directory, so files from the previous run have to go before the
// starting files are written.
void resetDirectory(const test::ScratchDirectory& directory, const FoundFiles& before) {
    for (const auto& entry : std::filesystem::directory_iterator(directory.path()))
        std::filesystem::remove_all(entry.path());
    for (const auto& [name, content] : before)
        directory.write(name, content);
}

// Feeds the body cut at the given offsets (ascending, inside the body), the last piece marked.
Outcome run(const Case& c, const test::ScratchDirectory& directory, const std::vector<std::size_t>& cuts) {
    resetDirectory(directory, c.before);
    // Lives outside the block because the callback writes into it for as long as the parser
    // exists. The parser is gone before the directory is read, so only files that outlive it
    // count.
    Outcome outcome;
    {
        // Each placed file is reported as it lands, for the asset account.
        StreamingMultipartParser parser({directory.path(), "B", c.maxFileSize, c.unique, c.overwrite,
                                         [&outcome](const std::string&, uint64_t bytes) { outcome.reported.push_back(bytes); }});
        std::size_t from = 0;
        const auto* bytes = reinterpret_cast<const uint8_t*>(c.body.data());
        // There is one piece more than there are cuts: a cut at 3 in a 10-byte body gives bytes 0
        // to 2, then 3 to 9 marked as last. No cuts means one whole piece. Feeding goes on after a
        // failure, so a parser that failed early must still return false at the end.
        for (std::size_t i = 0; i <= cuts.size(); ++i) {
            const std::size_t to = i < cuts.size() ? cuts[i] : c.body.size();
            outcome.lastReturn = parser.processChunk(bytes + from, to - from, i == cuts.size());
            from = to;
        }
        outcome.result = parser.getResult();
    }
    outcome.disk = filesIn(directory.path());
    return outcome;
}

void expectOutcome(const Case& c, const Outcome& o, const std::string& how) {
    SCOPED_TRACE(std::string(c.name) + ", " + how);
    EXPECT_EQ(o.disk, c.after);
    EXPECT_EQ(o.result.error, c.error);
    EXPECT_EQ(o.result.hasError, !c.error.empty());
    EXPECT_EQ(o.result.errorKind, c.kind);
    EXPECT_EQ(o.lastReturn, c.error.empty());
    std::vector<std::string> fields;
    std::vector<std::string> types;
    // Stops here on a mismatch, since the loop below indexes both lists with the same counter.
    ASSERT_EQ(o.reported.size(), o.result.files.size());
    for (std::size_t i = 0; i < o.reported.size(); ++i)
        EXPECT_EQ(o.reported[i], o.result.files[i].size);
    for (const auto& file : o.result.files) {
        fields.push_back(file.fieldName);
        types.push_back(file.contentType);
        EXPECT_TRUE(file.success);
        ASSERT_TRUE(o.disk.count(file.savedFilename)) << file.savedFilename;
        EXPECT_EQ(file.size, o.disk.at(file.savedFilename).size());
    }
    EXPECT_EQ(fields, c.fieldNames);
    if (!c.contentTypes.empty()) {
        EXPECT_EQ(types, c.contentTypes);
    }
}

std::vector<Case> cases() {
    // The padding value alone is as long as the header limit, so the block exceeds it whatever the
    // other headers add.
    const std::string bigHeaders = "--B\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.txt\"\r\nX-Pad: " +
                                   std::string(StreamingMultipartParser::kMaxPartHeaderBytes, 'p') + "\r\n\r\nx\r\n" + kEnd;
    // The content of b.bin holds a CRLF and two dashes followed by C, which begins like the
    // delimiter and must come out as data. Its length is given explicitly because of the leading
    // zero byte; 11 also takes in the literal's terminating zero. Where a.wav and a_1.wav are
    // taken, unique naming goes on to a_2.wav. With a limit of 5, 12345 is stored and 123456
    // leaves no file, while a file finished earlier in the same body stays.
    return {
        make("preamble, one file part", "preamble line\r\n" + part("form-data; name=\"f\"; filename=\"a.txt\"", "hello", "text/plain") + kEnd,
         {}, {{"a.txt", "hello"}}, "", Kind::None, {"f"}, {"text/plain"}),
        make("two files and a field",
         part("form-data; name=\"note\"", "just text") + part("form-data; name=\"one\"; filename=\"a.wav\"", "RIFF1", "audio/wav") +
             part("form-data; name=\"two\"; filename=\"b.bin\"", std::string("\0\r\n-\r\n--C\r", 11)) + kEnd,
         {}, {{"a.wav", "RIFF1"}, {"b.bin", std::string("\0\r\n-\r\n--C\r", 11)}}, "", Kind::None, {"one", "two"},
         {"audio/wav", "application/octet-stream"}),
        make("header names in any case", "--B\r\ncontent-disposition: form-data; NAME=\"f\"; FileName=\"c.txt\"\r\nCONTENT-TYPE:  text/x\r\n\r\nabc\r\n" + kEnd,
         {}, {{"c.txt", "abc"}}, "", Kind::None, {"f"}, {"text/x"}),
        make("file name before field name", part("form-data; filename=\"x.bin\"; name=\"f\"", "1") + kEnd, {}, {{"x.bin", "1"}}, "",
         Kind::None, {"f"}),
        make("empty file name is an empty file input", part("form-data; name=\"f\"; filename=\"\"", "") + kEnd, {}, {}, "", Kind::None, {}),
        make("an empty file part", part("form-data; name=\"f\"; filename=\"e\"", "") + kEnd, {}, {{"e", ""}}, "", Kind::None, {"f"}),
        make("names lose directories and control bytes",
         part("form-data; name=\"a\"; filename=\"../../x.wav\"", "1") + part("form-data; name=\"b\"; filename=\"C:\\dir\\y.wav\"", "2") +
             part("form-data; name=\"c\"; filename=\"z\tz\"", "3") + kEnd,
         {}, {{"x.wav", "1"}, {"y.wav", "2"}, {"zz", "3"}}, "", Kind::None, {"a", "b", "c"}),
        make("exactly the size limit", part("form-data; name=\"f\"; filename=\"five\"", "12345") + kEnd, {}, {{"five", "12345"}}, "",
         Kind::None, {"f"}, {}, 5),
        make("one byte over the size limit", part("form-data; name=\"f\"; filename=\"six\"", "123456") + kEnd, {}, {},
         "File exceeds maximum upload size", Kind::TooLarge, {}, {}, 5),
        make("earlier files stay when a later one fails",
         part("form-data; name=\"a\"; filename=\"ok\"", "1") + part("form-data; name=\"b\"; filename=\"big\"", "123456") + kEnd, {},
         {{"ok", "1"}}, "File exceeds maximum upload size", Kind::TooLarge, {"a"}, {}, 5),
        make("name taken, no unique names, no overwriting", part("form-data; name=\"f\"; filename=\"a.txt\"", "new") + kEnd,
         {{"a.txt", "old"}}, {{"a.txt", "old"}}, "File already exists: a.txt", Kind::Conflict),
        make("name taken, overwriting", part("form-data; name=\"f\"; filename=\"a.txt\"", "new") + kEnd, {{"a.txt", "old"}},
         {{"a.txt", "new"}}, "", Kind::None, {"f"}, {}, 1 << 20, false, true),
        make("name taken, unique names", part("form-data; name=\"f\"; filename=\"a.wav\"", "new") + kEnd,
         {{"a.wav", "old"}, {"a_1.wav", "old1"}}, {{"a.wav", "old"}, {"a_1.wav", "old1"}, {"a_2.wav", "new"}}, "", Kind::None,
         {"f"}, {}, 1 << 20, true),
        make("a name that is no file name", part("form-data; name=\"f\"; filename=\"..\"", "x") + kEnd, {}, {},
         "Invalid file name: \"..\"", Kind::Malformed),
        make("a name that is a directory path", part("form-data; name=\"f\"; filename=\"dir/\"", "x") + kEnd, {}, {},
         "Invalid file name: \"dir/\"", Kind::Malformed),
        make("the body ends inside a file part", cutShort(part("form-data; name=\"f\"; filename=\"cut\"", "abc"), 3), {}, {},
         "Malformed multipart body", Kind::Malformed),
        make("the body ends after a part, without the closing dashes", part("form-data; name=\"f\"; filename=\"a\"", "abc") + "--B\r\n",
         {}, {{"a", "abc"}}, "Malformed multipart body", Kind::Malformed, {"f"}),
        make("no delimiter at all", "just some bytes", {}, {}, "Malformed multipart body", Kind::Malformed),
        make("epilogue after the closing delimiter",
         part("form-data; name=\"f\"; filename=\"a\"", "abc") + kEnd + "epilogue --B\r\n\r\n", {}, {{"a", "abc"}}, "", Kind::None, {"f"}),
        make("a part without headers is skipped", "--B\r\n\r\nbare\r\n" + part("form-data; name=\"f\"; filename=\"a\"", "z") + kEnd, {},
         {{"a", "z"}}, "", Kind::None, {"f"}),
        make("part headers over the limit", bigHeaders, {}, {}, "Part headers too large", Kind::Malformed),
    };
}

class StreamingMultipartParserTest : public ::testing::Test {
protected:
    test::ScratchDirectory directory;

    std::vector<Case> prepared() {
        std::vector<Case> all = cases();
        for (Case& c : all) {
            // The search is case-sensitive, so the dir/ in an expected file name message is left
            // alone.
            const std::size_t at = c.error.find("DIR");
            if (at != std::string::npos)
                c.error.replace(at, 3, directory.path());
        }
        return all;
    }
};

TEST_F(StreamingMultipartParserTest, StoresPartsInOnePiece) {
    for (const Case& c : prepared())
        expectOutcome(c, run(c, directory, {}), "one piece");
}

TEST_F(StreamingMultipartParserTest, SameResultsWhateverTheBodyIsCutInto) {
    for (const Case& c : prepared()) {
        // Bodies of some kilobytes are cut at a spread of offsets, the rest at every offset.
        const std::size_t step = c.body.size() > 4096 ? 61 : 1;
        // With a step of 1 this runs through the full length, where the end mark arrives in a
        // piece without bytes; the parser must finish on that too.
        for (std::size_t cut = 0; cut <= c.body.size(); cut += step)
            expectOutcome(c, run(c, directory, {cut}), "cut at " + std::to_string(cut));
        if (c.body.size() <= 4096) {
            std::vector<std::size_t> everyByte;
            for (std::size_t i = 1; i < c.body.size(); ++i)
                everyByte.push_back(i);
            expectOutcome(c, run(c, directory, everyByte), "1-byte pieces");
        }
        if (::testing::Test::HasFailure())
            return; // one case's failures are enough to read
    }
}

// The closing delimiter completes the parser without the last-piece mark. A full second part sent
// afterwards is accepted with true but stores nothing, just as an epilogue within one piece does.
TEST_F(StreamingMultipartParserTest, PiecesAfterTheClosingDelimiterChangeNothing) {
    StreamingMultipartParser parser({directory.path(), "B", 100, false, false, {}});
    const std::string body = part("form-data; name=\"f\"; filename=\"a\"", "abc") + kEnd;
    EXPECT_TRUE(parser.processChunk(std::vector<uint8_t>(body.begin(), body.end()), false));
    EXPECT_EQ(parser.getState(), StreamingMultipartParser::State::Complete);
    const std::string more = part("form-data; name=\"f\"; filename=\"b\"", "def");
    EXPECT_TRUE(parser.processChunk(std::vector<uint8_t>(more.begin(), more.end()), true));
    EXPECT_EQ(parser.getResult().files.size(), 1u);
    EXPECT_EQ(filesIn(directory.path()), (FoundFiles{{"a", "abc"}}));
}

// The body stops inside the content and is never marked as last, so cleaning up is left to the
// parser's destructor at the end of the block.
TEST_F(StreamingMultipartParserTest, AnAbortedBodyLeavesNoPartialFile) {
    {
        StreamingMultipartParser parser({directory.path(), "B", 1 << 20, false, false, {}});
        const std::string head = "--B\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a\"\r\n\r\n" + std::string(5000, 'x');
        EXPECT_TRUE(parser.processChunk(std::vector<uint8_t>(head.begin(), head.end()), false));
        EXPECT_EQ(parser.getState(), StreamingMultipartParser::State::ReadingContent);
        // Read while the parser is alive: the content sits under a temporary name, and a is not
        // there yet.
        const FoundFiles during = filesIn(directory.path());
        ASSERT_EQ(during.size(), 1u);
        // Named with this process's id, so that a server started later can tell whether its
        // writer still runs.
        const std::string name = during.begin()->first;
        EXPECT_EQ(name.rfind(".upload-" + std::to_string(::getpid()) + "-", 0), 0u) << name;
        EXPECT_TRUE(PartialUpload::isName(name)) << name;
    }
    EXPECT_TRUE(filesIn(directory.path()).empty());
}

TEST_F(StreamingMultipartParserTest, AFailedParserRefusesFurtherPieces) {
    StreamingMultipartParser parser({directory.path(), "B", 2, false, false, {}});
    const std::string body = part("form-data; name=\"f\"; filename=\"a\"", "abc") + kEnd;
    EXPECT_FALSE(parser.processChunk(std::vector<uint8_t>(body.begin(), body.end()), false));
    EXPECT_EQ(parser.getState(), StreamingMultipartParser::State::Failed);
    // A failure is final: the body is refused again and the first error stays.
    EXPECT_FALSE(parser.processChunk(std::vector<uint8_t>(body.begin(), body.end()), true));
    EXPECT_EQ(parser.getResult().error, "File exceeds maximum upload size");
}

TEST_F(StreamingMultipartParserTest, AMissingUploadDirectoryFailsTheFirstFilePart) {
    // The missing directory is reported as a storage error once a file part arrives; the message
    // names the client's file and not the path on disk.
    StreamingMultipartParser parser({directory / "missing", "B", 100, false, false, {}});
    const std::string body = part("form-data; name=\"f\"; filename=\"a\"", "abc") + kEnd;
    EXPECT_FALSE(parser.processChunk(std::vector<uint8_t>(body.begin(), body.end()), true));
    EXPECT_EQ(parser.getResult().errorKind, Kind::Storage);
    EXPECT_EQ(parser.getResult().error, "Failed to create file \"a\"");
}

TEST_F(StreamingMultipartParserTest, NeverWritesThroughALinkOrIntoAnotherDirectory) {
    test::ScratchDirectory outside;
    // The link dangles, so a write that followed it would create the target and be noticed.
    std::filesystem::create_symlink(outside / "target", directory / "link");
    std::filesystem::create_directory(directory / "sub");
    // Overwriting is on so that the taken names reach the replacing step instead of ending as
    // conflicts.
    StreamingMultipartParser parser({directory.path(), "B", 100, false, true, {}});
    // The second name is cut to its last component, sub, which is the directory made above.
    const std::string body = part("form-data; name=\"f\"; filename=\"link\"", "abc") +
                             part("form-data; name=\"g\"; filename=\"sub/../sub\"", "def") + kEnd;
    parser.processChunk(std::vector<uint8_t>(body.begin(), body.end()), true);
    // The link itself is replaced by the file; nothing appears where it pointed.
    EXPECT_FALSE(std::filesystem::exists(outside / "target"));
    EXPECT_FALSE(std::filesystem::is_symlink(directory / "link"));
    EXPECT_EQ(test::readAll(directory / "link"), "abc");
    // "sub" is a directory: it is not replaced, and the part fails.
    EXPECT_TRUE(std::filesystem::is_directory(directory / "sub"));
    EXPECT_EQ(parser.getResult().errorKind, Kind::Storage);
}

} // namespace
} // namespace zentrova::http
