/*
 * Splits a multipart stream into part bodies as bytes arrive in pieces of any size. feed appends
 * each piece to m_held and calls step until it returns false. step runs one of three stages by
 * m_state: findBoundary, then readHeaders, then readBody, which returns the reader to boundary
 * search. Each stage erases what it consumed from the front of m_held and returns false when it
 * needs more bytes. After each feed, the held size and any Content-Length are checked against
 * kMaxHeld, and m_failed then stays set.
 */
#include "krgst/multipartPartReader.h"

#include <cctype>
#include <cstdlib>
#include <utility>

namespace kestrel {
namespace gst {

namespace {

std::string lowered(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return std::string();
    // The length spans from the first to the last non-blank character inclusive: " ab " gives
    // first 1, last 2, length 2.
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The end of the line starting at `from` (the index after its line end,
// CRLF or LF), or npos when it has not all arrived.
std::size_t lineEnd(const std::string& text, std::size_t from) {
    const std::size_t newline = text.find('\n', from);
    // Returns the index past the '\n', so a CRLF line ends after both characters and callers strip
    // them.
    return newline == std::string::npos ? newline : newline + 1;
}

} // namespace

CMultipartPartReader::CMultipartPartReader(std::string boundary) : m_delimiter("--" + std::move(boundary)) {}

std::optional<std::string> CMultipartPartReader::boundaryOf(const std::string& contentType) {
    const std::string type = lowered(contentType);
    if (type.compare(0, 10, "multipart/") != 0)
        return std::nullopt;
    const std::size_t at = type.find("boundary=");
    if (at == std::string::npos)
        return std::nullopt;
    // Lowering keeps the length, so an index found in the lowered copy is valid in the original,
    // and the boundary keeps its case. "boundary=" is 9 characters long.
    std::string boundary = contentType.substr(at + 9);
    boundary = boundary.substr(0, boundary.find(';'));
    boundary = trimmed(boundary);
    if (boundary.size() >= 2 && boundary.front() == '"' && boundary.back() == '"')
        boundary = boundary.substr(1, boundary.size() - 2);
    if (boundary.empty())
        return std::nullopt;
    return boundary;
}

bool CMultipartPartReader::feed(const char* data, std::size_t size, const PartHandler& onPart) {
    if (m_failed)
        return false;
    m_held.append(data, size);
    while (step(onPart)) {
    }
    // Checked after the step loop, so only bytes still unparsed count. A Content-Length above
    // kMaxHeld fails at once, before its body arrives.
    if (m_held.size() > kMaxHeld + m_delimiter.size() + 4 || (m_length && *m_length > kMaxHeld))
        m_failed = true;
    return !m_failed;
}

bool CMultipartPartReader::step(const PartHandler& onPart) {
    switch (m_state) {
    case EState::Boundary:
        return findBoundary();
    case EState::Headers:
        return readHeaders();
    case EState::Body:
        return readBody(onPart);
    }
    return false;
}

// Skips to the line after the next boundary line. The text before it that
// cannot hold the start of one is dropped at once.
bool CMultipartPartReader::findBoundary() {
    const std::size_t at = m_held.find(m_delimiter);
    if (at == std::string::npos) {
        // A partial delimiter is shorter than the delimiter, so keeping this many trailing bytes
        // lets one split across pieces still match.
        const std::size_t keep = m_delimiter.size();
        if (m_held.size() > keep)
            m_held.erase(0, m_held.size() - keep);
        return false;
    }
    const std::size_t end = lineEnd(m_held, at);
    if (end == std::string::npos)
        return false;
    m_held.erase(0, end);
    m_state = EState::Headers;
    // Cleared so that a previous part's length never applies to the next part.
    m_length.reset();
    return true;
}

// Reads the part's header lines up to the empty line, keeping its
// Content-Length.
bool CMultipartPartReader::readHeaders() {
    std::size_t start = 0;
    while (true) {
        const std::size_t end = lineEnd(m_held, start);
        if (end == std::string::npos) {
            // Header lines already parsed are dropped, and m_length keeps what they set. The next
            // call resumes at the unfinished line.
            m_held.erase(0, start);
            return false;
        }
        std::string line = m_held.substr(start, end - start);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        start = end;
        if (line.empty())
            break;
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos && lowered(trimmed(line.substr(0, colon))) == "content-length") {
            const std::string value = trimmed(line.substr(colon + 1));
            char* rest = nullptr;
            const unsigned long long length = std::strtoull(value.c_str(), &rest, 10);
            // A value is used only when the whole trimmed text converts; otherwise the body ends
            // at the next delimiter instead.
            if (!value.empty() && rest != nullptr && *rest == '\0')
                m_length = static_cast<std::size_t>(length);
        }
    }
    m_held.erase(0, start);
    m_state = EState::Body;
    return true;
}

// A part with a length ends after it; one without, at the line end before
// the next boundary line.
bool CMultipartPartReader::readBody(const PartHandler& onPart) {
    std::string body;
    if (m_length) {
        if (m_held.size() < *m_length)
            return false;
        body = m_held.substr(0, *m_length);
        // Any line end after the counted bytes stays held, and findBoundary skips it.
        m_held.erase(0, *m_length);
    } else {
        const std::size_t at = m_held.find(m_delimiter);
        if (at == std::string::npos)
            return false;
        std::size_t end = at;
        // Drops the line end before the delimiter: in "abc\r\n--b", at is 5, end becomes 3, and
        // the body is "abc".
        if (end > 0 && m_held[end - 1] == '\n')
            --end;
        if (end > 0 && m_held[end - 1] == '\r')
            --end;
        body = m_held.substr(0, end);
        // Erases only up to the delimiter, so findBoundary finds it there next.
        m_held.erase(0, at);
    }
    // The state is set before onPart runs.
    m_state = EState::Boundary;
    onPart(body);
    return true;
}

} // namespace gst
} // namespace kestrel
