#pragma once
// libcurl behind owning handles, for the HTTP client and the mail submission.

#include <curl/curl.h>

#include <memory>

namespace provider::curl {

struct EasyFree {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistFree {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Easy = std::unique_ptr<CURL, EasyFree>;
using Slist = std::unique_ptr<curl_slist, SlistFree>;

// libcurl's process-wide set-up, done once whoever asks first; its result stays.
inline CURLcode global_init() {
    static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
    return result;
}

}  // namespace provider::curl
