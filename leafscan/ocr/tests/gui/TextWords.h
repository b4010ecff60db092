// Recognised text against the truth of the pages read: the words of more than three letters, in lower
// case, and the share of the truth's words a text holds.
#pragma once

#include <algorithm>
#include <cctype>
#include <set>
#include <sstream>
#include <string>

namespace ocrwords {

inline std::set<std::string> Words(const std::string& text) {
    std::set<std::string> words;
    std::stringstream s(text);
    std::string w;
    while (s >> w) {
        std::erase_if(w, [](char c) { return !std::isalpha(static_cast<unsigned char>(c)); });
        for (char& c : w)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (w.size() > 3)
            words.insert(w);
    }
    return words;
}

inline double Found(const std::set<std::string>& truth, const std::string& text) {
    const auto got = Words(text);
    int hits = 0;
    for (const auto& w : truth)
        hits += got.count(w) != 0 ? 1 : 0;
    return truth.empty() ? 0 : static_cast<double>(hits) / static_cast<double>(truth.size());
}

} // namespace ocrwords
