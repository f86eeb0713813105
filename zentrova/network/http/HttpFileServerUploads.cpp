// Uploads: the file parts of a multipart/form-data POST, stored through StreamingMultipartParser
// whether the body was read whole or arrives in pieces, so both end in the same answer.
#include <zentrova/network/http/HttpFileServer.h>

#include <zentrova/core/FileSystem.h>
#include <zentrova/network/http/HttpFileUtils.h>
#include <zentrova/network/http/StreamingMultipartParser.h>

#include <memory>

namespace zentrova::http {

namespace {

void refuse(HttpResponse& response, int32_t code, const std::string& message, const std::string& body) {
    response = HttpResponse();
    response.statusCode = code;
    response.statusMessage = message;
    response.body.assign(body.begin(), body.end());
}

StreamingMultipartParser::Config parserConfig(const std::string& target, const std::string& boundary,
                                              const HttpFileServer::Config& config) {
    StreamingMultipartParser::Config parser;
    parser.uploadDir = target;
    parser.boundary = boundary;
    parser.maxFileSize = config.maxUploadSize;
    parser.generateUniqueFilenames = config.generateUniqueFilenames;
    parser.allowOverwrite = config.allowOverwrite;
    parser.onFileStored = config.onFileStored;
    return parser;
}

UploadResult toUploadResult(const StreamingMultipartParser::Result& parsed) {
    using Kind = StreamingMultipartParser::ErrorKind;
    UploadResult result;
    result.files = parsed.files;
    if (!parsed.hasError && parsed.files.empty()) {
        // Nothing stored: a 201 would tell the peer its file is there.
        result.statusCode = 400;
        result.message = "Bad Request";
        result.error = "No file part in the upload";
        return result;
    }
    if (!parsed.hasError)
        return result;
    result.error = parsed.error;
    switch (parsed.errorKind) {
    case Kind::Conflict:
        result.statusCode = 409;
        result.message = "Conflict";
        break;
    case Kind::TooLarge:
        result.statusCode = 413;
        result.message = "Payload Too Large";
        break;
    case Kind::Malformed:
        result.statusCode = 400;
        result.message = "Bad Request";
        break;
    case Kind::Storage:
    case Kind::None:
        result.statusCode = 500;
        result.message = "Internal Server Error";
        break;
    }
    return result;
}

} // namespace

bool HttpFileServer::handleFileUpload(HttpRequest& request, const std::string& targetDirectory,
                                      const Config& config, HttpResponse& response) {
    if (!config.enableUploads) {
        refuse(response, 403, "Forbidden", "File uploads are not enabled");
        return false;
    }
    if (request.method != "POST") {
        response = HttpResponse::methodNotAllowed();
        return false;
    }
    // A body without a Content-Length (framed by Transfer-Encoding, or not at all) is not read
    // here; taking it as empty would answer success for files never stored.
    if (!request.hasHeader("Content-Length")) {
        refuse(response, 411, "Length Required", "Content-Length required");
        return false;
    }
    const std::string contentType = request.getHeader("Content-Type");
    if (!request.hasHeader("Content-Type") || contentType.find("multipart/form-data") == std::string::npos) {
        refuse(response, 400, "Bad Request", "Content-Type must be multipart/form-data");
        return false;
    }
    if (request.contentLength > config.maxUploadSize) {
        refuse(response, 413, "Payload Too Large", "Upload size exceeds maximum allowed");
        return false;
    }
    // An upload of nothing stores nothing: answering 201 would report files that never came.
    if (request.contentLength == 0) {
        refuse(response, 400, "Bad Request", "Upload body is empty");
        return false;
    }
    const std::string target = HttpFileUtils::validateAndResolvePath(targetDirectory, config.uploadDirectory);
    if (target.empty()) {
        refuse(response, 400, "Bad Request", "Invalid upload path");
        return false;
    }
    if (!filesystem::FileSystem::isDirectory(target)) {
        refuse(response, 500, "Internal Server Error", "Upload directory does not exist");
        return false;
    }
    const std::string boundary = HttpFileUtils::extractBoundary(contentType);
    if (boundary.empty()) {
        refuse(response, 400, "Bad Request", "Missing boundary in Content-Type");
        return false;
    }

    if (request.contentLength != 0 && request.body.empty()) {
        // Streamed: the parser lives until the body ends, then goes at once, so that a part left
        // unfinished is deleted then and not whenever the request is released.
        auto parser = std::make_shared<std::unique_ptr<StreamingMultipartParser>>(
            std::make_unique<StreamingMultipartParser>(parserConfig(target, boundary, config)));
        request.onBodyChunk = [parser](const std::vector<uint8_t>& chunk, bool isLast) {
            return *parser && (*parser)->processChunk(chunk, isLast);
        };
        HttpRequest* owner = &request; // the callbacks live in the request and run while it does
        request.onBodyComplete = [parser, owner](bool success, const std::string& error) {
            if (!*parser)
                return;
            const StreamingMultipartParser::Result parsed = (*parser)->getResult();
            UploadResult result = toUploadResult(parsed);
            parser->reset();
            if (!parsed.hasError && !success) {
                result.statusCode = 500;
                result.message = "Internal Server Error";
                result.error = "Upload failed: " + error;
            }
            HttpResponse answer;
            buildUploadResponse(result, answer);
            if (owner->sendResponse)
                owner->sendResponse(answer);
        };
        return true;
    }

    const UploadResult result = processMultipartUpload(request, target, config);
    buildUploadResponse(result, response);
    return result.statusCode == 201;
}

UploadResult HttpFileServer::processMultipartUpload(const HttpRequest& request, const std::string& targetDirectory,
                                                    const Config& config) {
    UploadResult result;
    const std::string boundary = HttpFileUtils::extractBoundary(request.getHeader("Content-Type"));
    if (boundary.empty()) {
        result.statusCode = 400;
        result.message = "Bad Request";
        result.error = "Missing boundary in Content-Type";
        return result;
    }
    StreamingMultipartParser parser(parserConfig(targetDirectory, boundary, config));
    parser.processChunk(request.body, true);
    return toUploadResult(parser.getResult());
}

void HttpFileServer::buildUploadResponse(const UploadResult& result, HttpResponse& response) {
    response.statusCode = result.statusCode;
    response.statusMessage = result.message;
    if (result.statusCode == 201)
        return;
    std::string text = result.error;
    // Parts before the failing one are stored and stay: the peer must learn which they are.
    for (std::size_t i = 0; i < result.files.size(); ++i)
        text += (i == 0 ? "\nStored before the failure: \"" : ", \"") + result.files[i].savedFilename + "\"";
    response.body.assign(text.begin(), text.end());
}

} // namespace zentrova::http
