/*
 * Maps a file extension to its MIME type. A constant list of pairs is the source; the first lookup
 * copies it into a sorted map, and later lookups search that map without changing it. Extensions
 * are matched exactly, with the leading dot optional, and whatever the map lacks is answered with
 * the general binary type.
 */
#include <zentrova/core/FileSystem.h>

#include <map>
#include <utility>

namespace zentrova::filesystem {

namespace {

// In lookup priority: where a key appears twice (".mp4", ".webm", ".3gp") the audio type, listed
// first, is the one served, since this table exists for an audio system's assets.
constexpr std::pair<const char*, const char*> kEntries[] = {
    {".mp3", "audio/mpeg"},
    {".aac", "audio/aac"},
    {".m4a", "audio/mp4"},
    {".alac", "audio/mp4"},
    {".mp4", "audio/mp4"},
    {".m4b", "audio/mp4"},
    {".m4p", "audio/mp4"},
    {".ogg", "audio/ogg"},
    {".oga", "audio/ogg"},
    {".opus", "audio/opus"},
    {".wma", "audio/x-ms-wma"},
    {".wav", "audio/wav"},
    {".flac", "audio/flac"},
    {".aiff", "audio/aiff"},
    {".aif", "audio/aiff"},
    {".webm", "audio/webm"},
    {".mid", "audio/midi"},
    {".midi", "audio/midi"},
    {".amr", "audio/amr"},
    {".3gp", "audio/3gpp"},
    {".ra", "audio/x-realaudio"},
    {".ram", "audio/x-pn-realaudio"},

    {".txt", "text/plain"},
    {".html", "text/html"},
    {".htm", "text/html"},
    {".css", "text/css"},
    {".js", "text/javascript"},
    {".json", "application/json"},
    {".xml", "application/xml"},
    {".csv", "text/csv"},
    {".md", "text/markdown"},
    {".rtf", "application/rtf"},

    {".zip", "application/zip"},
    {".rar", "application/vnd.rar"},
    {".7z", "application/x-7z-compressed"},
    {".tar", "application/x-tar"},
    {".gz", "application/gzip"},
    {".bz2", "application/x-bzip2"},

    {".pdf", "application/pdf"},
    {".doc", "application/msword"},
    {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {".xls", "application/vnd.ms-excel"},
    {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {".ppt", "application/vnd.ms-powerpoint"},
    {".pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {".odt", "application/vnd.oasis.opendocument.text"},
    {".ods", "application/vnd.oasis.opendocument.spreadsheet"},
    {".odp", "application/vnd.oasis.opendocument.presentation"},

    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".png", "image/png"},
    {".gif", "image/gif"},
    {".bmp", "image/bmp"},
    {".webp", "image/webp"},
    {".svg", "image/svg+xml"},
    {".ico", "image/x-icon"},
    {".tiff", "image/tiff"},
    {".tif", "image/tiff"},
    {".heic", "image/heic"},
    {".heif", "image/heif"},
    {".avif", "image/avif"},

    {".mp4", "video/mp4"},
    {".avi", "video/x-msvideo"},
    {".mov", "video/quicktime"},
    {".wmv", "video/x-ms-wmv"},
    {".flv", "video/x-flv"},
    {".webm", "video/webm"},
    {".mkv", "video/x-matroska"},
    {".m4v", "video/mp4"},
    {".mpeg", "video/mpeg"},
    {".mpg", "video/mpeg"},
    {".ogv", "video/ogg"},
    {".3gp", "video/3gpp"},
};

// Counts rows, not keys: three extensions are listed twice, so the map ends up with 70 entries.
// Adding or removing a row means changing this number too.
static_assert(std::size(kEntries) == 73);

// Built on first use; the function-local static makes concurrent first lookups safe.
const std::map<std::string, std::string, std::less<>>& mimeTable() {
    // The lambda runs once, and the finished map is const, so threads can search it afterwards
    // without a lock.
    static const auto table = [] {
        std::map<std::string, std::string, std::less<>> map;
        // Row order decides here, because emplace leaves an existing key alone: ".mp4" is stored
        // as "audio/mp4", and the later "video/mp4" row has no effect. Assigning through
        // operator[] would turn that round and let the last row win.
        for (const auto& [key, type] : kEntries)
            map.emplace(key, type); // the first entry for a key wins
        return map;
    }();
    return table;
}

} // namespace

// The argument is an extension, not a file name: "mp3" and ".mp3" both give "audio/mpeg", but
// "song.mp3" becomes ".song.mp3" and finds nothing. Case counts as well, so ".MP3" gets the
// fallback type. An empty string becomes the key ".", which is not in the table either.
std::string getMimeTypeForExtension(const std::string& extension) {
    const std::string key = (!extension.empty() && extension.front() == '.') ? extension : "." + extension;
    const auto& table = mimeTable();
    const auto found = table.find(key);
    // The result is a copy, so the caller never holds a reference into the shared map.
    return found == table.end() ? "application/octet-stream" : found->second;
}

} // namespace zentrova::filesystem
