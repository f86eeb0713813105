#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zentrova::http {

// One file part of a multipart/form-data upload, as it was stored (or not).
struct UploadedFile {
    std::string fieldName;        // the part's form-field name
    std::string originalFilename; // the file name as the peer sent it
    std::string contentType;      // "application/octet-stream" when the part named none
    std::string savedFilename;    // the name in the target directory; empty when not stored
    uint64_t size = 0;            // content bytes of the part
    bool success = false;
    std::string error; // why it was not stored; empty otherwise
};

// The outcome of one upload: 201 "Created" only when every file part was stored; otherwise the
// status of the first failure and its text, which the answer carries as its body together with the
// names of the files stored before it.
struct UploadResult {
    int32_t statusCode = 201;
    std::string message = "Created";
    std::vector<UploadedFile> files; // the parts stored before any failure, in body order
    std::string error;
};

} // namespace zentrova::http
