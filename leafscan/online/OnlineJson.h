// Reading the members of the service's JSON answers: a member that is missing or of another type reads
// as empty, 0 or the fallback, as the answers are read everywhere.
#pragma once

#include <rapidjson/document.h>

#include <cstdint>
#include <string>

// Parses an answer that must be a JSON object; false for anything else.
inline bool ParseJsonObject(const std::string& json, rapidjson::Document& d) {
    d.Parse(json.c_str(), json.size());
    return !d.HasParseError() && d.IsObject();
}

inline std::string JsonText(const rapidjson::Value& object, const char* name) {
    if (!object.IsObject())
        return {};
    auto it = object.FindMember(name);
    return it != object.MemberEnd() && it->value.IsString()
               ? std::string(it->value.GetString(), it->value.GetStringLength())
               : std::string();
}

inline int JsonInt(const rapidjson::Value& object, const char* name) {
    if (!object.IsObject())
        return 0;
    auto it = object.FindMember(name);
    return it != object.MemberEnd() && it->value.IsInt() ? it->value.GetInt() : 0;
}

inline std::int64_t JsonSize(const rapidjson::Value& object, const char* name) {
    if (!object.IsObject())
        return -1;
    auto it = object.FindMember(name);
    return it != object.MemberEnd() && it->value.IsInt64() && it->value.GetInt64() >= 0 ? it->value.GetInt64()
                                                                                        : -1;
}
