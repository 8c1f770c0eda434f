// The engine module libtessaly_web.so: libcurl's functions for WebUtils (CurlLibrary.h). Nothing else of the
// engine is linked here.

#include "Network/WebUtils/CurlLibrary.h"
#include "Platform/EngineModule.h"

namespace
{
const WebUtils::CurlFunctions k_curlFunctions = {
    &curl_global_init, &curl_global_cleanup, &curl_easy_init,   &curl_easy_cleanup, &curl_easy_setopt,
    &curl_easy_getinfo, &curl_easy_perform,  &curl_easy_strerror, &curl_slist_append, &curl_slist_free_all,
    &curl_url,          &curl_url_cleanup,   &curl_url_set,     &curl_url_get,      &curl_free,
};
}

TS_ENGINE_MODULE_ENTRY(ts_module_web, WebUtils::CurlFunctions, k_curlFunctions)
