#pragma once

#include <zentrova/network/http/HttpRequest.h>
#include <zentrova/network/http/HttpResponse.h>
#include <zentrova/network/http/UploadedFile.h>

#include <cstdint>
#include <functional>
#include <string>

namespace zentrova::http {

// Serves files of one directory tree to GET and HEAD requests (whole, by byte range, or chunked when
// large) and stores the file parts of multipart/form-data POSTs in a directory. Peers never reach
// outside the configured directories: every path is resolved on disk and confined to its root, and
// a download then opens its file from the root down without following any link, so a directory
// swapped for a link after the check cannot lead it elsewhere.
//
// A download's body is never held: the response carries the open file as a body source, which the
// session reads one piece at a time as the connection drains.
//
// All operations are static, keep no state between calls and run on the server's network thread
// (inside a route handler; a download's body source runs there too, and a streamed upload's
// callbacks run there or on the body worker the route installs, one call at a time).
class HttpFileServer {
public:
    struct Config {
        std::string rootDirectory;         // downloads resolve below it
        uint64_t maxFileSize = 104857600;  // largest body sent with its length; larger go chunked
        uint64_t chunkSize = 8388608;      // chunk size for larger files; 0 refuses them (413)
        std::string indexFile;             // served for a directory; empty refuses directories
        bool enableRangeRequests = true;   // honour Range; advertise Accept-Ranges "bytes"
        // The answers needed a credential: no shared cache may keep them ("private").
        bool privateAnswers = false;
        bool enableUploads = false;
        std::string uploadDirectory;       // uploads resolve below it
        uint64_t maxUploadSize = 0;        // largest body, and largest file of a body
        bool generateUniqueFilenames = false;
        bool allowOverwrite = false;
        // Told the path and size of each uploaded file as it is placed under its name; held until
        // the upload's body has ended (on the thread that stores the body).
        std::function<void(const std::string& path, uint64_t bytes)> onFileStored;
    };

    // Fills `response` for a GET or HEAD of `filePath` below `config.rootDirectory`: HEAD gives the
    // headers, a Range header 206 with the range, a file up to maxFileSize a body with its length,
    // a larger one a chunked body (the bodies as body sources). True for 200, 206 and 304; false
    // for every error answer (404 for anything refused, missing, empty or unreadable).
    //
    // Every answer with the file carries its validators, ETag (from the file's device, inode, size
    // and change time in nanoseconds, so a file written again under the same name gets another)
    // and Last-Modified, and Cache-Control "no-cache" ("private, no-cache" with privateAnswers): a
    // cache may keep the file but asks again before each use. A request whose If-None-Match names
    // the file's tag, or without If-None-Match whose If-Modified-Since is not before the file's
    // change, is answered 304 "Not Modified" with the validators and no body.
    static bool serveFile(const HttpRequest& request, const std::string& filePath, const Config& config,
                          HttpResponse& response);

    // Checks a multipart POST and stores its files in `targetDirectory` (resolved below
    // `config.uploadDirectory`). A body read whole is stored and answered here; for a streamed body
    // the request's body callbacks are installed, the answer goes out through its sendResponse
    // when the body ends, and `response` is left as it was. Every outcome is one of: 201 "Created"
    // (every file part stored), 400, 403, 405, 409, 411, 413 or 500 with the reason as body text.
    // A request without a Content-Length is 411, one of length 0 is 400. Reasons name files as
    // the peer sent them, never by a path of this server's disk.
    // True when a body read whole was stored or a streamed body was accepted.
    static bool handleFileUpload(HttpRequest& request, const std::string& targetDirectory, const Config& config,
                                 HttpResponse& response);

    // Stores the file parts of the request's body (read whole) in `targetDirectory`, which the
    // caller has validated. A body without a file part stores nothing and is 400 "No file part in
    // the upload".
    static UploadResult processMultipartUpload(const HttpRequest& request, const std::string& targetDirectory,
                                               const Config& config);

    // Status and message of the result; a failed result's text as a plain-text body, followed by
    // a line naming the files stored before the failure, when there are any.
    static void buildUploadResponse(const UploadResult& result, HttpResponse& response);
};

} // namespace zentrova::http
