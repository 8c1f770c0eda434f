#pragma once

// The client side of a DVID image server, as the slice view needs it: one call that fills a buffer with an
// arbitrarily oriented slice of 8-bit grey values.
//
// The HTTP service asks the server for the slice with its arbitrary-image request:
//   GET <server>/api/node/<uuid>/<data name>/arb/<top left>/<top right>/<bottom left>/<res>/png?u=<user>
// where each corner is "x_y_z" in the volume's coordinates (shortest decimal form), top left is the corner
// centre - u*width/2 - v*height/2, top right = top left + u*width, bottom left = top left + v*height, and <res>
// is the length of one pixel step (|u|, equal to |v|). The server answers a PNG of width x height pixels,
// whose first row is the one at top left; a colour PNG is read as the mean of its channels.
//
// Every request is bounded: the reply in bytes (twice the slice plus 1 MiB) and the whole exchange in time
// (DVIDServiceConfig::deadlineSeconds); only http and https are spoken, redirects included, and the address's
// password and query never reach a log line. The uuid and data name are escaped as path components.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TsApi.h"

struct DVIDServiceConfig
{
    // "http://host:port" or "https://...", a path prefix allowed; without a scheme http is meant.
    std::string server;
    std::string uuid;
    std::string dataName;
    std::string user = "anonymous";
    // Capacities of the client's block and tile caches; this client fetches whole slices and keeps none.
    int blockCacheCapacity = 1000;
    int tileCacheCapacity = 1000;
    // The whole exchange of one slice, connecting included.
    uint32_t deadlineSeconds = 20;
};

class TS_API IDVIDImageService
{
public:
    virtual ~IDVIDImageService() = default;

    // Fills `buffer` (at least width * height bytes) with the slice's grey values, row after row, first row at
    // centre - u*width/2 - v*height/2. The two steps need three components each, equal lengths and a dot
    // product within +-0.0001. False with `error` (plain words, the server's address without credentials) when
    // the slice could not be had; the buffer is then left as it was.
    virtual bool RetrieveSlice(int width, int height, const int centre[3], const double axisU[3],
                               const double axisV[3], uint8_t* buffer, std::string& error) = 0;
    // Ends a retrieval in progress on another thread (it fails with "cancelled") and every later one.
    virtual void Cancel() {}
};

// The largest slice side the clients accept (pixels).
constexpr int k_dvidMaxSliceSide = 8192;

namespace DVID
{
// The server address as requests use it: a missing scheme becomes "http://", trailing "/" are dropped. Empty,
// with `error`, for another scheme or for a password over plain http.
TS_API std::string NormaliseServer(const std::string& server, std::string& error);
// The request path and query for a slice (after the server address); empty with `error` when the steps do not
// describe a square-pixel plane or the size is out of range.
TS_API std::string SliceRequestPath(const DVIDServiceConfig& config, int width, int height, const int centre[3],
                                    const double axisU[3], const double axisV[3], std::string& error);
// Decodes a server's reply into width * height grey bytes. False with `error` for anything that is not a PNG of
// exactly that size.
TS_API bool DecodeSliceReply(const uint8_t* bytes, size_t size, int width, int height, std::vector<uint8_t>& grey,
                             std::string& error);
} // namespace DVID

// The image service over HTTP (one connection of its own). Null with `error` when the server address is refused.
TS_API std::shared_ptr<IDVIDImageService> MakeDVIDHttpImageService(const DVIDServiceConfig& config,
                                                                    std::string& error);
