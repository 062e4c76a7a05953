#pragma once
// How requests to the gateway are put on the wire: query strings, multipart form bodies and file media types.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/common/pyjson.h"

namespace qv::client {

// Query parameters as "?a=1&b=x%2By", in the map's order: values as their text forms ("True" for true),
// a list as one parameter per element; null and "" entries dropped. "" when nothing is left.
std::string query_string(const Json& params);

// One file part of a multipart form: form name, file name, content type and bytes.
struct FilePart {
    std::string name;
    std::string filename;
    std::string content_type;
    std::string content;
};
using FormFields = std::vector<std::pair<std::string, std::string>>;

struct MultipartBody {
    std::string content_type;  // "multipart/form-data; boundary=..."
    std::string body;
};

// A form-data body: the fields first, then the files, each in the order given. The boundary is random and
// occurs in none of the parts.
MultipartBody multipart_body(const FormFields& fields, const std::vector<FilePart>& files);

// The registered media type of a file name's extension (letter case ignored); "" when the table has none.
std::string media_type_of(std::string_view filename);

}  // namespace qv::client
