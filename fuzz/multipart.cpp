// A multipart body from a stranger, stored by the streaming parser into a temporary directory: fed
// whole and again cut where the input says, the two runs store the same files with the same bytes
// and end in the same result; nothing appears outside the upload directory and no partial file
// stays behind.
//
// Input: byte 0 chooses the settings, byte 1 the number of cuts (up to 7), the next bytes where
// each cut falls (as a fraction of the body); the rest is the body, boundary "B".
#include <zentrova/network/http/StreamingMultipartParser.h>

#include "FuzzCheck.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

using zentrova::http::StreamingMultipartParser;

namespace {

struct Scratch {
    std::string root;
    std::string upload;
    Scratch() : root(makeScratchDirectory()) {
        upload = root + "/up";
        FUZZ_CHECK(::mkdir(upload.c_str(), 0700) == 0);
    }
    ~Scratch() {
        clear();
        ::rmdir(upload.c_str());
        ::rmdir(root.c_str());
    }
    void clear() const {
        for (const auto& [name, content] : list(upload))
            ::unlink((upload + "/" + name).c_str());
    }
    static std::map<std::string, std::string> list(const std::string& directory) {
        std::map<std::string, std::string> entries;
        DIR* dir = ::opendir(directory.c_str());
        FUZZ_CHECK(dir != nullptr);
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            struct stat info {};
            const std::string path = directory + "/" + name;
            if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
                std::ifstream in(path, std::ios::binary);
                entries[name] = std::string(std::istreambuf_iterator<char>(in), {});
            } else {
                entries[name] = "<not a regular file>";
            }
        }
        ::closedir(dir);
        return entries;
    }
};

const Scratch& scratch() {
    static const Scratch instance;
    return instance;
}

struct Run {
    StreamingMultipartParser::Result result;
    std::map<std::string, std::string> files;
};

Run store(const StreamingMultipartParser::Config& config, const uint8_t* body, size_t size,
          const std::vector<size_t>& cuts) {
    Run run;
    {
        StreamingMultipartParser parser(config);
        size_t from = 0;
        for (size_t i = 0; i <= cuts.size(); ++i) {
            const size_t to = i < cuts.size() ? cuts[i] : size;
            parser.processChunk(body + from, to - from, i == cuts.size());
            from = to;
        }
        run.result = parser.getResult();
    }
    run.files = Scratch::list(scratch().upload);
    // Only the upload directory itself in the root: nothing was written beside it.
    const auto root = Scratch::list(scratch().root);
    FUZZ_CHECK(root.size() == 1 && root.count("up") == 1);
    // Every file on disk is one the result names (so no partial file is left), and the reverse.
    for (const auto& entry : run.files) {
        FUZZ_CHECK(entry.second.size() <= config.maxFileSize);
        FUZZ_CHECK(std::any_of(run.result.files.begin(), run.result.files.end(),
                               [&entry](const auto& file) { return file.savedFilename == entry.first; }));
    }
    for (const auto& file : run.result.files)
        FUZZ_CHECK(run.files.count(file.savedFilename) == 1);
    scratch().clear();
    return run;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    const uint8_t settings = data[0];
    const size_t cutCount = std::min<size_t>(data[1] & 7, size - 2);
    const uint8_t* cutBytes = data + 2;
    const uint8_t* body = cutBytes + cutCount;
    const size_t bodySize = size - 2 - cutCount;

    StreamingMultipartParser::Config config;
    config.uploadDir = scratch().upload;
    config.boundary = "B";
    config.maxFileSize = (settings & 1) ? 16 : 1 << 20;
    config.generateUniqueFilenames = (settings & 2) != 0;
    config.allowOverwrite = (settings & 4) != 0;

    std::vector<size_t> cuts;
    for (size_t i = 0; i < cutCount; ++i)
        cuts.push_back(bodySize * cutBytes[i] / 256);
    std::sort(cuts.begin(), cuts.end());

    const Run whole = store(config, body, bodySize, {});
    const Run pieces = store(config, body, bodySize, cuts);
    FUZZ_CHECK(whole.files == pieces.files);
    FUZZ_CHECK(whole.result.error == pieces.result.error);
    FUZZ_CHECK(whole.result.hasError == pieces.result.hasError);
    FUZZ_CHECK(whole.result.files.size() == pieces.result.files.size());
    for (size_t i = 0; i < whole.result.files.size(); ++i) {
        FUZZ_CHECK(whole.result.files[i].savedFilename == pieces.result.files[i].savedFilename);
        FUZZ_CHECK(whole.result.files[i].fieldName == pieces.result.files[i].fieldName);
        FUZZ_CHECK(whole.result.files[i].size == pieces.result.files[i].size);
    }
    return 0;
}
