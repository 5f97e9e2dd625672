#include "network/log_redaction.h"

#include <algorithm>
#include <cctype>

std::string LogRedaction::redactAppKey(const std::string& text)
{
    static const std::string name = "\"appKey\"";
    std::string out;
    size_t from = 0;
    while (true) {
        size_t at = text.find(name, from);
        if (at == std::string::npos) {
            out.append(text, from, std::string::npos);
            return out;
        }
        size_t pos = at + name.size();
        while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) {
            ++pos;
        }
        if (pos >= text.size() || text[pos] != ':') {
            // The name was a value, not a member: copy it and go on.
            out.append(text, from, pos - from);
            from = pos;
            continue;
        }
        ++pos;
        while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) {
            ++pos;
        }
        out.append(text, from, pos - from);
        size_t end = pos;
        if (end < text.size() && text[end] == '"') {
            for (++end; end < text.size() && text[end] != '"'; ++end) {
                if (text[end] == '\\') {
                    ++end;
                }
            }
            end = std::min(end + 1, text.size());
        } else {
            while (end < text.size() && text[end] != ',' && text[end] != '}' && text[end] != ']') {
                ++end;
            }
        }
        out += "\"***\"";
        from = end;
    }
}
