/*
 * Implements method-specific setup and cleanup for transfers, plus the two libcurl read callbacks.
 * POST and static PUT point CURLOPT_READDATA at their SHttpUploadData, which Curl_Consume reads by
 * copying from start and advancing it. The function-driven PUT installs FillWrapper with its
 * std::function as the data. Its cleanup reinstalls Curl_Consume, so a later transfer that only
 * sets READDATA reads through it again.
 */
#include "handlerkit/dhiHttpXfer.h"

#include <algorithm>
#include <cstring>
#include <syslog.h>

namespace kestrel {
namespace handler_impl {

size_t SHttpUploadData::Curl_Consume(char* buffer, size_t size, size_t count, void* user) {
    auto* data = static_cast<SHttpUploadData*>(user);
    if (!data) {
        return CURL_READFUNC_ABORT;
    }
    // Example: with 100 bytes left and a 64-byte request, 64 are copied and 36 remain. The next
    // call copies 36, and the one after returns 0, which ends the body.
    size_t length = std::min(static_cast<size_t>(data->end - data->start), size * count);
    std::memcpy(buffer, data->start, length);
    data->start += length;
    return length;
}

void SHttpGet::setup(CCurlClient* c) {
    recordClient(c);
    c->setopt_throw(CURLOPT_HTTPGET, 1L);
}

void SHttpPost::setup(CCurlClient* c) {
    recordClient(c);
    // CURLOPT_HTTPGET first resets the method left by an earlier transfer, then POST is set on
    // top.
    c->setopt_throw(CURLOPT_HTTPGET, 1L);
    c->setopt_throw(CURLOPT_POST, 1L);
    c->setopt_throw(CURLOPT_READDATA, static_cast<void*>(&upload));
    // Tells libcurl to read exactly upload.size() bytes through READDATA. cleanup sets it back to
    // -1, meaning an unknown size.
    c->setopt_throw(CURLOPT_POSTFIELDSIZE, upload.size());
}

void SHttpPost::cleanup() {
    client->setopt_throw(CURLOPT_READDATA, static_cast<void*>(nullptr));
    client->setopt_throw(CURLOPT_POSTFIELDSIZE, -1L);
}

void SStaticHttpPut::setup(CCurlClient* c) {
    recordClient(c);
    c->setopt_throw(CURLOPT_UPLOAD, 1L);
    c->setopt_throw(CURLOPT_READDATA, static_cast<void*>(&upload));
    c->setopt_throw(CURLOPT_INFILESIZE, upload.size());
}

void SStaticHttpPut::cleanup() {
    client->setopt_throw(CURLOPT_READDATA, static_cast<void*>(nullptr));
    client->setopt_throw(CURLOPT_INFILESIZE, -1L);
}

void SFuncHttpPut::setup(CCurlClient* c) {
    recordClient(c);
    c->setopt_throw(CURLOPT_UPLOAD, 1L);
    c->setopt_throw(CURLOPT_READFUNCTION, &SFuncHttpPut::FillWrapper);
    c->setopt_throw(CURLOPT_READDATA, static_cast<void*>(&fill));
    // Narrows the unsigned long size to the long that INFILESIZE takes.
    c->setopt_throw(CURLOPT_INFILESIZE, static_cast<long>(size));
}

void SFuncHttpPut::cleanup() {
    client->setopt_throw(CURLOPT_READFUNCTION, &SHttpUploadData::Curl_Consume);
    client->setopt_throw(CURLOPT_READDATA, static_cast<void*>(nullptr));
    client->setopt_throw(CURLOPT_INFILESIZE, -1L);
}

size_t SFuncHttpPut::FillWrapper(char* buffer, size_t size, size_t count, void* user) {
    auto* fill = static_cast<Fill*>(user);
    if (!fill || !*fill) {
        return CURL_READFUNC_ABORT;
    }
    try {
        // Exceptions stop here and become an abort, so none travel through libcurl's C frames.
        return (*fill)(buffer, static_cast<unsigned long>(size * count));
    } catch (const std::exception& e) {
        syslog(LOG_ERR, "SFuncHttpPut::FillWrapper -- body function failed: %s", e.what());
    } catch (...) {
        syslog(LOG_ERR, "SFuncHttpPut::FillWrapper -- body function failed");
    }
    return CURL_READFUNC_ABORT;
}

} // namespace handler_impl
} // namespace kestrel
