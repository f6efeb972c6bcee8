// CMultipartPartReader: splits a multipart body (multipart/x-mixed-replace,
// as cameras push their events and Motion JPEG) into the bodies of its
// parts, fed in pieces of any size as they come off the network. A part
// with a Content-Length ends after that many bytes; one without ends where
// the next boundary line starts. Anything before the first boundary line
// (a preamble) is skipped.
//
// Threads: one reader is fed by one thread at a time.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace kestrel {
namespace gst {

class CMultipartPartReader {
public:
    // Bytes a part's headers or body, or the text before a boundary line,
    // may hold; a stream beyond it is not what it claims to be.
    static constexpr std::size_t kMaxHeld = 64 * 1024;

    // `boundary` as the Content-Type's boundary parameter gives it (without
    // the two leading hyphens of the boundary lines).
    explicit CMultipartPartReader(std::string boundary);

    using PartHandler = std::function<void(const std::string& body)>;
    // Takes the next `size` bytes; calls `onPart` with the body of every
    // part they complete, in order. False once the input holds more than
    // kMaxHeld bytes without a part or a boundary line: the stream is not
    // multipart as announced (the reader then stays failed).
    bool feed(const char* data, std::size_t size, const PartHandler& onPart);

    // The boundary parameter of a Content-Type ("multipart/x-mixed-replace;
    // boundary=frame", quoted or not); nothing when the type is not
    // multipart or names no boundary.
    static std::optional<std::string> boundaryOf(const std::string& contentType);

private:
    enum class EState { Boundary, Headers, Body };

    // One step on the bytes held; false when it needs more.
    bool step(const PartHandler& onPart);
    bool findBoundary();
    bool readHeaders();
    bool readBody(const PartHandler& onPart);

    std::string m_delimiter;  // "--" + boundary
    std::string m_held;
    EState m_state = EState::Boundary;
    std::optional<std::size_t> m_length;  // Content-Length of the part being read
    bool m_failed = false;
};

} // namespace gst
} // namespace kestrel
