#pragma once

#include <functional>
#include <string>

namespace zentrova {

// The names under which a file that must not replace another is stored: the name itself, else
// stem + "_" + N + extension for N from 1 to MAX_SUFFIX, the extension beginning at the last '.'
// ("take.wav": "take_1.wav"; "take": "take_1"; ".env": "_1.env"). Uploads over HTTP and through
// the asset actions both name files this way, so a taken name becomes the same "_1", "_2"
// whichever way a file arrives.
//
// Stateless; any thread.
class UniqueFileName {
public:
    UniqueFileName() = delete;

    static constexpr int MAX_SUFFIX = 9999;

    enum class Answer {
        Chosen, // the candidate is free (or the file now stands under it): the search ends
        Taken,  // something holds the candidate: try the next
        Failed  // the search ends without a name
    };

    // Offers the candidates in order to `offer`; the candidate it chose, or empty text when it
    // failed or every candidate was taken.
    static std::string find(const std::string& name, const std::function<Answer(const std::string&)>& offer);

    // The candidate of number n: the name itself for 0, else with "_" + n before its extension.
    static std::string candidate(const std::string& name, int n);
};

} // namespace zentrova
