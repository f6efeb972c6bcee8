/*
 * Checks that TranslateError turns each error category into the expected CError code, origin and
 * detail text: HTTP statuses, curl easy codes, curl multi codes, the async client's own codes,
 * system and generic errno values, and a category it does not know. Table-driven tests build one
 * error_code per row and compare all three fields against that row. Further checks pin which
 * values IsError treats as errors, the category names and messages, and when the throw helpers
 * throw. Expected curl texts are built from libcurl's own strerror functions, so they follow the
 * linked library's wording.
 */
#include <gtest/gtest.h>

#include <boost/system/system_error.hpp>

#include <string>

#include "handlerkit/dhiErrorCategory.h"

using namespace kestrel::handler_impl;
using boost::system::error_code;

namespace {

// One expected translation: the raw value in its category, then the CError code, origin and detail
// text it must become.
struct SRow {
    int value;
    int code;
    int origin;
    std::string text;
};

// Translates ec once and checks all three fields, tagging each failure with the category name and
// raw value so a failing row inside a loop can be found.
void ExpectTranslation(const error_code& ec, const SRow& row) {
    CError e = TranslateError(ec);
    EXPECT_EQ(e.getCode(), row.code) << ec.category().name() << " " << row.value;
    EXPECT_EQ(e.getOrigin(), row.origin) << ec.category().name() << " " << row.value;
    EXPECT_EQ(e.getDetails().str(), row.text) << ec.category().name() << " " << row.value;
}

// Expected detail text for a known curl easy code, taken from curl_easy_strerror; for example, 7
// gives "CURL error 7: " followed by that library's text for 7.
std::string CurlText(int code) {
    return "CURL error " + std::to_string(code) + ": " + curl_easy_strerror(static_cast<CURLcode>(code));
}

// Same shape as CurlText, but for multi-handle codes through curl_multi_strerror.
std::string CurlMText(int code) {
    return "CURLM error " + std::to_string(code) + ": " + curl_multi_strerror(static_cast<CURLMcode>(code));
}

// A category that is none of ours, to reach the fallback translation.
class COtherCategory : public boost::system::error_category {
public:
    // The name and message appear verbatim in the fallback text checked in
    // ForeignCategoriesTranslate, so changing either changes that expectation.
    const char* name() const noexcept override { return "other"; }
    std::string message(int value) const override { return "other " + std::to_string(value); }
};

} // namespace

TEST(ErrorCategory, HttpStatusesTranslate) {
    // Statuses below 400 read "HTTP status", error statuses read "HTTP error", and 306, 418 and
    // 600 fall outside the known set and share the unknown-status text.
    const SRow rows[] = {
        {100, 1, 2, "HTTP status 100: Continue"},
        {200, 1, 2, "HTTP status 200: OK"},
        {307, 1, 2, "HTTP status 307: Temporary Redirect"},
        {400, 12, 2, "HTTP error 400: Bad Request"},
        {401, 11, 2, "HTTP error 401: Unauthorized"},
        {403, 16, 0, "HTTP error 403: Forbidden"},
        {404, 7, 0, "HTTP error 404: Not Found"},
        {408, 5, 2, "HTTP error 408: Request Timeout"},
        {417, 8, 2, "HTTP error 417: Expectation Failed"},
        {500, 6, 4, "HTTP error 500: Internal Server Error"},
        {503, 9, 4, "HTTP error 503: Service Unavailable"},
        {505, 3, 2, "HTTP error 505: HTTP Version Not Supported"},
        {306, 2, 0, "An unknown HTTP status code 306 was encountered"},
        {418, 2, 0, "An unknown HTTP status code 418 was encountered"},
        {600, 2, 0, "An unknown HTTP status code 600 was encountered"},
    };
    for (const SRow& row : rows) {
        ExpectTranslation(Http_MakeErrorCode(static_cast<HttpStatus>(row.value)), row);
    }
}

TEST(ErrorCategory, HttpErrorRangesAndMessages) {
    const CHttpCategory& cat = CHttpCategory::instance;
    // Sweeps 0 to 699 to pin the error ranges exactly: only 400..417 and 500..505, so 418 and 506
    // are not errors, and the category's isError must agree with IsError on a made error_code.
    for (int status = 0; status < 700; ++status) {
        bool expected = (status >= 400 && status <= 417) || (status >= 500 && status <= 505);
        EXPECT_EQ(cat.isError(status), expected) << status;
        EXPECT_EQ(IsError(Http_MakeErrorCode(static_cast<HttpStatus>(status))), expected) << status;
    }
    EXPECT_EQ(cat.message(404), "Not Found");
    EXPECT_EQ(cat.message(418), "Invalid HTTP Status code");
    EXPECT_STREQ(Http_GetCategory().name(), "HTTP");

    // ThrowOnError throws only for error statuses: 404 throws, while 302 and the unknown 418 pass.
    EXPECT_THROW(Http_ThrowOnError(HttpStatus_NotFound), boost::system::system_error);
    EXPECT_NO_THROW(Http_ThrowOnError(static_cast<HttpStatus>(302)));
    EXPECT_NO_THROW(Http_ThrowOnError(static_cast<HttpStatus>(418)));
    // Http_Throw throws even for a non-error status; the exception carries the made error_code,
    // and what() is the bare message "OK".
    try {
        Http_Throw(HttpStatus_OK);
        FAIL() << "no throw";
    } catch (const boost::system::system_error& e) {
        EXPECT_EQ(e.code(), Http_MakeErrorCode(HttpStatus_OK));
        EXPECT_EQ(std::string(e.what()), "OK");
    }
}

TEST(ErrorCategory, CurlCodesTranslate) {
    // 4, 57, 82 and the negative -3 are outside the translation set and get the unknown-CURLcode
    // text; 0 gets the short "CURL OK" rather than CurlText.
    const SRow rows[] = {
        {0, 1, 0, "CURL OK"},
        {1, 3, 2, CurlText(1)},
        {3, 12, 2, CurlText(3)},
        {6, 7, 2, CurlText(6)},
        {7, 7, 4, CurlText(7)},
        {9, 6, 4, CurlText(9)},
        {22, 2, 0, CurlText(22)},
        {28, 5, 0, CurlText(28)},
        {42, 4, 0, CurlText(42)},
        {48, 15, 0, CurlText(48)},
        {56, 2, 2, CurlText(56)},
        {63, 14, 0, CurlText(63)},
        {67, 10, 2, CurlText(67)},
        {69, 11, 0, CurlText(69)},
        {70, 17, 4, CurlText(70)},
        {72, 8, 2, CurlText(72)},
        {73, 16, 0, CurlText(73)},
        {81, 2, 0, CurlText(81)},
        {4, 2, 0, "An unknown CURLcode 4 was encountered"},
        {57, 2, 0, "An unknown CURLcode 57 was encountered"},
        {82, 2, 0, "An unknown CURLcode 82 was encountered"},
        {-3, 2, 0, "An unknown CURLcode -3 was encountered"},
    };
    for (const SRow& row : rows) {
        ExpectTranslation(Curl_MakeErrorCode(static_cast<CURLcode>(row.value)), row);
    }
    EXPECT_FALSE(IsError(Curl_MakeErrorCode(CURLE_OK)));
    EXPECT_TRUE(IsError(Curl_MakeErrorCode(CURLE_COULDNT_CONNECT)));
    // message() is the plain strerror text, without the "CURL error N:" prefix that translation
    // adds.
    EXPECT_EQ(CCurlCategory::instance.message(7), curl_easy_strerror(CURLE_COULDNT_CONNECT));
    EXPECT_STREQ(Curl_GetCategory().name(), "curl_handle");
    EXPECT_NO_THROW(Curl_ThrowOnError(CURLE_OK));
    EXPECT_THROW(Curl_ThrowOnError(CURLE_OPERATION_TIMEDOUT), boost::system::system_error);
}

TEST(ErrorCategory, CurlMultiCodesTranslate) {
    // 0 becomes "CURLM OK"; -1 and 7 take the unknown path.
    const SRow rows[] = {
        {0, 1, 0, "CURLM OK"},
        {1, 6, 0, CurlMText(1)},
        {5, 6, 0, CurlMText(5)},
        {6, 15, 0, CurlMText(6)},
        {-1, 2, 0, "An unknown CURLMcode -1 was encountered"},
        {7, 2, 0, "An unknown CURLMcode 7 was encountered"},
    };
    for (const SRow& row : rows) {
        ExpectTranslation(CurlMulti_MakeErrorCode(static_cast<CURLMcode>(row.value)), row);
    }
    // CURLM_CALL_MULTI_PERFORM counts as an error here.
    EXPECT_TRUE(IsError(CurlMulti_MakeErrorCode(CURLM_CALL_MULTI_PERFORM)));
    EXPECT_FALSE(IsError(CurlMulti_MakeErrorCode(CURLM_OK)));
    EXPECT_STREQ(CurlMulti_GetCategory().name(), "curl_multi");
    EXPECT_THROW(CurlMulti_ThrowOnError(CURLM_BAD_HANDLE), boost::system::system_error);
}

TEST(ErrorCategory, ClientCodesTranslate) {
    const CAsyncHttpCategory& cat = CAsyncHttpCategory::instance;
    // 0 translates to empty details even though message(0) is "OK"; 9 gets "Unrecognized error
    // value 9", worded differently from message(9).
    const SRow rows[] = {
        {0, 1, 0, ""},
        {1, 4, 3, "Canceled by caller"},
        {2, 8, 3, "Attempted to queue xfer while one still in progress"},
        {3, 8, 3, "Attempted operation is not allowed at shutdown"},
        {9, 2, 0, "Unrecognized error value 9"},
    };
    for (const SRow& row : rows) {
        ExpectTranslation(error_code(row.value, cat), row);
    }
    EXPECT_EQ(cat.message(0), "OK");
    EXPECT_EQ(cat.message(9), "Unrecognized AHC error value 9");
    EXPECT_STREQ(cat.name(), "AsyncHttpClient");
    EXPECT_FALSE(IsError(error_code(0, cat)));
    EXPECT_TRUE(IsError(error_code(1, cat)));
}

TEST(ErrorCategory, ForeignCategoriesTranslate) {
    // The system and generic categories both map to CError::Errno of the same value, compared as
    // whole CErrors.
    EXPECT_EQ(TranslateError(error_code(ENOENT, boost::system::system_category())), CError::Errno(ENOENT));
    EXPECT_EQ(TranslateError(error_code(EBADF, boost::system::generic_category())), CError::Errno(EBADF));

    static const COtherCategory other;
    // For a category it does not know, the text embeds that category's name() and message();
    // IsError counts a nonzero value as an error and zero as none.
    ExpectTranslation(error_code(5, other), {5, 2, 0, "An unknown error code 5 was detected in category other: other 5"});
    EXPECT_TRUE(IsError(error_code(5, other)));
    EXPECT_FALSE(IsError(error_code(0, other)));
}
