// A request made with libcurl directly: the control side of the reader's tests does not
// go through the HTTP client under test.
#pragma once
#include <curl/curl.h>

#include <string>

namespace kxt {

inline size_t AppendTo(char *data, size_t size, size_t count, void *user) {
  static_cast<std::string *>(user)->append(data, size * count);
  return size * count;
}

// GET of url, or a POST of *postBody; the reply body ("" on failure).
inline std::string Fetch(const std::string &url, const std::string *postBody = nullptr) {
  std::string out;
  CURL *h = curl_easy_init();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &AppendTo);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &out);
  if (postBody) curl_easy_setopt(h, CURLOPT_POSTFIELDS, postBody->c_str());
  curl_easy_perform(h);
  curl_easy_cleanup(h);
  return out;
}

}  // namespace kxt
