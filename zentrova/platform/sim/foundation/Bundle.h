#pragma once

#include <mutex>
#include <string>

namespace zentrova::sim {

// The application bundle: where resources are found by name and the string tables that translate
// texts shown to users.
//
// Assumed platform behaviour: a resource is a file directly in the resource directory; a string
// table "<table>.strings" ("Localizable" when no table is named) holds lines `"key" = "value";`
// with C comments; a key missing from the table gives the value passed in when that is not empty,
// else the key itself.
//
// The resource directory is "" (no resources) until a host or test sets it; then every lookup
// reads the files as they are at that moment. Any thread.
class Bundle {
public:
    static Bundle& main();

    std::string resourcePath() const;
    void setResourcePath(const std::string& path);

    // The file's path, or "" when there is no such resource. Only a plain file name resolves: a
    // name or type holding "/" or a zero byte, or "." and "..", never leaves the directory.
    std::string pathForResource(const std::string& name, const std::string& type) const;

    // The translation of key in the table. Escapes \" \\ \n \t \r and \Uxxxx are understood.
    std::string localizedString(const std::string& key, const std::string& value = "",
                                const std::string& table = "") const;

private:
    Bundle() = default;

    mutable std::mutex mutex_;
    std::string resourcePath_;
};

} // namespace zentrova::sim
