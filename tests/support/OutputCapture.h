#pragma once

// Captures what the process writes to one of its output descriptors (1 = standard output,
// 2 = standard error) while the object lives, for tests that check a library keeps its reports
// off the host's console.

#include <stdio.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

namespace zentrova::test {

class OutputCapture {
public:
    explicit OutputCapture(int descriptor) : descriptor_(descriptor) {
        flushAll();
        file_ = std::tmpfile();
        saved_ = dup(descriptor_);
        if (file_ != nullptr && saved_ >= 0)
            dup2(fileno(file_), descriptor_);
    }
    ~OutputCapture() {
        restore();
        if (file_ != nullptr)
            std::fclose(file_);
    }
    OutputCapture(const OutputCapture&) = delete;
    OutputCapture& operator=(const OutputCapture&) = delete;

    // Stops capturing and answers everything written meanwhile.
    std::string finish() {
        restore();
        std::string text;
        if (file_ == nullptr)
            return text;
        std::rewind(file_);
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0)
            text.append(buffer, n);
        return text;
    }

private:
    static void flushAll() {
        std::cout.flush();
        std::cerr.flush();
        std::fflush(stdout);
        std::fflush(stderr);
    }
    void restore() {
        if (saved_ >= 0) {
            flushAll();
            dup2(saved_, descriptor_);
            close(saved_);
            saved_ = -1;
        }
    }
    int descriptor_;
    std::FILE* file_ = nullptr;
    int saved_ = -1;
};

} // namespace zentrova::test
