#pragma once
// What the location recognizer finds in a text: where each part begins and ends, in code
// units of the UTF-16 text it read. The recognizer is generated from location.g.
#include <cstddef>

namespace Network {
namespace Detail {

struct Span {
    size_t begin = 0;
    size_t end = 0;
    size_t size() const { return end - begin; }
};

struct LocationParts {
    Span scheme;
    bool hasAuthority = false;  // "//" followed the scheme
    Span authority;             // without the "//"
    bool hasUserInfo = false;
    Span userInfo;              // without the "@"
    Span host;                  // without the brackets of an IP literal
    bool ipLiteral = false;     // the host stood in brackets
    bool hasPort = false;       // ":" followed the host (the port may still be empty)
    Span port;
    Span path;                  // with its leading "/" when it has one
    bool hasQuery = false;
    Span query;                 // without the "?"
    bool hasFragment = false;
    Span fragment;              // without the "#"
};

}  // namespace Detail
}  // namespace Network
