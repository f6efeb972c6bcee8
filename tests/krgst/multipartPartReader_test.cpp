// The multipart reader the event source splits held-open answers with:
// parts with and without a length, a preamble, CRLF or LF line ends, fed
// in every fragment size; the boundary taken from a Content-Type; input
// that is no multipart stream fails once it outgrows the reader's bound.
#include "krgst/multipartPartReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrel {
namespace gst {
namespace {

std::vector<std::string> partsOf(const std::string& stream, std::size_t piece, const std::string& boundary) {
    CMultipartPartReader reader(boundary);
    std::vector<std::string> parts;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        EXPECT_TRUE(reader.feed(stream.data() + at, std::min(piece, stream.size() - at),
                                [&parts](const std::string& body) { parts.push_back(body); }));
    }
    return parts;
}

TEST(MultipartPartReaderTest, EveryFragmentSizeGivesTheSameParts) {
    const std::string stream =
        "preamble a camera sends\r\n"
        "--brisaevent\r\nContent-Type: text/plain\r\nContent-Length: 9\r\n\r\n\"ok\",\"1\",\r\n"
        "--brisaevent\r\ncontent-length:  9 \r\n\r\n\"ok\",\"0\",\r\n"
        "--brisaevent\nContent-Type: text/plain\n\n\"ok\",\"1\",\n"
        "--brisaevent\r\nContent-Length: 0\r\n\r\n\r\n"
        "--brisaevent\r\nContent-Length: 14\r\n\r\n--brisaevent\r\n\r\n"
        "--brisaevent\r\n";
    // A length lets a body hold the boundary itself.
    const std::vector<std::string> expected = {"\"ok\",\"1\",", "\"ok\",\"0\",", "\"ok\",\"1\",", "",
                                               "--brisaevent\r\n"};
    for (std::size_t piece = 1; piece <= stream.size(); ++piece) {
        SCOPED_TRACE(piece);
        EXPECT_EQ(partsOf(stream, piece, "brisaevent"), expected);
    }
}

TEST(MultipartPartReaderTest, BoundaryComesFromTheContentType) {
    const std::pair<const char*, const char*> cases[] = {
        {"multipart/x-mixed-replace; boundary=brisaevent", "brisaevent"},
        {"Multipart/X-Mixed-Replace;boundary=\"frame\"; charset=x", "frame"},
        {"multipart/x-mixed-replace; boundary=", nullptr},
        {"multipart/x-mixed-replace", nullptr},
        {"text/plain; boundary=frame", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        const auto boundary = CMultipartPartReader::boundaryOf(c.first);
        if (c.second == nullptr) {
            EXPECT_FALSE(boundary);
        } else {
            EXPECT_EQ(boundary.value_or("(none)"), c.second);
        }
    }
}

TEST(MultipartPartReaderTest, InputWithoutPartsFailsOnceItOutgrowsTheBound) {
    CMultipartPartReader reader("brisaevent");
    const std::string junk(1024, 'x');
    std::size_t fed = 0;
    bool framed = true;
    int parts = 0;
    while (framed && fed <= 2 * CMultipartPartReader::kMaxHeld) {
        framed = reader.feed(junk.data(), junk.size(), [&parts](const std::string&) { ++parts; });
        fed += junk.size();
    }
    // Text before a boundary line is dropped as it comes: never a failure.
    EXPECT_TRUE(framed);

    CMultipartPartReader endless("brisaevent");
    const std::string start = "--brisaevent\r\nContent-Type: text/plain\r\n\r\n";
    ASSERT_TRUE(endless.feed(start.data(), start.size(), [&parts](const std::string&) { ++parts; }));
    fed = 0;
    while (framed && fed <= 2 * CMultipartPartReader::kMaxHeld) {
        framed = endless.feed(junk.data(), junk.size(), [&parts](const std::string&) { ++parts; });
        fed += junk.size();
    }
    EXPECT_FALSE(framed);
    EXPECT_EQ(parts, 0);
}

} // namespace
} // namespace gst
} // namespace kestrel
