#pragma once

// The calls of libcurl that WebUtils makes, from the engine module libtessaly_web.so (CurlModule.cpp), which
// alone links libcurl and the TLS, name-lookup and authentication libraries behind it: a process that makes
// no request never loads them. Internal to WebUtils.

#include <cstddef>
#include <string>

#include <curl/curl.h>

namespace WebUtils
{
struct CurlFunctions
{
    CURLcode (*global_init)(long flags);
    void (*global_cleanup)();
    CURL* (*easy_init)();
    void (*easy_cleanup)(CURL* handle);
    CURLcode (*easy_setopt)(CURL* handle, CURLoption option, ...);
    CURLcode (*easy_getinfo)(CURL* handle, CURLINFO info, ...);
    CURLcode (*easy_perform)(CURL* handle);
    const char* (*easy_strerror)(CURLcode code);
    curl_slist* (*slist_append)(curl_slist* list, const char* text);
    void (*slist_free_all)(curl_slist* list);
    CURLU* (*url)();
    void (*url_cleanup)(CURLU* handle);
    CURLUcode (*url_set)(CURLU* handle, CURLUPart part, const char* content, unsigned int flags);
    CURLUcode (*url_get)(CURLU* handle, CURLUPart part, char** content, unsigned int flags);
    void (*free)(void* pointer);
};

inline constexpr const char* k_curlModule = "libtessaly_web.so";
inline constexpr const char* k_curlModuleEntry = "ts_module_web";

// The functions, the module being loaded at the first call; null when it cannot be, `error` then saying why
// (the module or the library it misses).
const CurlFunctions* CurlLibrary(std::string* error = nullptr);
}
