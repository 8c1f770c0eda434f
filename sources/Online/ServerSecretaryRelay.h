#pragma once

// The client of the room directory: the web service that knows the rooms running in the cloud, starts private
// rooms at scheduled times and hands out the access codes that name them. Every operation is one request to
// the directory (the setting "roomDirectoryUrl": scheme, host and port, no trailing slash) and returns when its
// reply has been handled; a directory left unconfigured, a refused request, a reply other than 200 or one that
// is not JSON all give the operation's default result. Nothing is logged beyond the request service's own
// failure lines, and nothing is thrown.
//
// Paths are the base, then "/" and each segment, and one more "/" at the end
// (serverApp/findPrivateInstance/<code>/). Segments are percent-encoded, and access codes must be six
// characters of 0-9 and a-z: a code from a launch link or the control channel could otherwise rewrite the path
// ("../", "?", "#"). Each request is bounded in size and time like the other online services' JSON exchanges,
// so a directory that does not answer does not hold the frame thread (the launch link's caller) for long.

#include <cstdint>
#include <string>
#include <vector>

#include "Multiplayer/MultiplayerClient.h"
#include "TsApi.h"

namespace Json
{
class Value;
}

// A scheduled private room. The start is the caller's (no time zone is applied); the duration travels as a
// whole number.
struct PrivateRoomInfo
{
    int32_t year = 0;
    int32_t month = 0;
    int32_t day = 0;
    int32_t hour = 0;
    int32_t minute = 0;
    double duration = 0.0;
    std::string accessCode;
};

class TS_API ServerSecretaryRelay
{
public:
    static constexpr const char* k_directorySetting = "roomDirectoryUrl";
    static constexpr const char* k_application = "serverApp";
    static constexpr const char* k_accessCodeAlphabet = "0123456789abcdefghijklmnopqrstuvwxyz";
    static constexpr size_t k_accessCodeLength = 6;
    static constexpr const char* k_tokenFileName = "token.json";
    static constexpr const char* k_defaultRoomKey = "-1";

    ServerSecretaryRelay() = default;

    // The key under which the user's organisation files its scheduled rooms.
    void SetLicenseID(const std::string& roomKey) { m_roomKey = roomKey; }
    const std::string& GetLicenseID() const { return m_roomKey; }

    // The public rooms that run this build's state-type set, in the directory's order.
    static std::vector<ServerInfo> GetServerInfos();
    // The private room behind an access code. Its name is "DNE" when the directory knows none (or the code is
    // not a valid one); empty, with every other member empty or 0, when the directory answered 200 with a body
    // that is not JSON. The caller joins only when the room's procHash equals the local one.
    static ServerInfo FindPrivateRoom(const std::string& accessCode);
    // A fresh access code that no room of the directory uses.
    std::string GetAccessCode() const;
    // True when the directory accepted the schedule.
    bool SchedulePrivateInstance(const PrivateRoomInfo& room) const;
    // The rooms scheduled under this relay's key (their durations are not in the reply: 0).
    std::vector<PrivateRoomInfo> GetPrivateRooms() const;
    // True when the directory accepted the cancellation.
    static bool DeleteScheduledRoom(const std::string& accessCode);
    // True only for the exact reply body "True".
    static bool checkValidRoomHash(const std::string& roomHash);
    // Deletes "token.json" of the ProgramData folder; a missing file is no error.
    static void DeleteTokenPath();
    // Queues the local room server's status report (a compact JSON line) to serverApp/acceptServerStatus/ and
    // returns at once: the server's loop thread calls it and must not wait for the directory.
    static void ReportServerStatus(const std::string& body);

    // What the replies of GetServerInfos / FindPrivateRoom and GetPrivateRooms hold: every element of the top
    // level (array elements or member values) as a room; members missing or of another kind read as empty or 0.
    static std::vector<ServerInfo> RoomsOfReply(const Json::Value& reply);
    static ServerInfo RoomOfReply(const Json::Value& reply);
    static std::vector<PrivateRoomInfo> ScheduledRoomsOfReply(const Json::Value& reply);
    // Whether a directory is configured (the setting is not empty).
    static bool IsConfigured();
    // The base followed by "/" and each segment, percent-encoded, and a final "/".
    static std::string MakeServiceUrl(const std::string& base, const std::vector<std::string>& segments);
    // Whether `code` has the length and alphabet of an access code.
    static bool IsAccessCode(const std::string& code);
    // The schedule's duration as its path segment: rounded up, then narrowed to 16 bits as the directory keeps
    // it (40000 becomes -25536).
    static int16_t DurationSegment(double duration);

private:
    // A random code from the system's random source, not compared with the codes in use.
    std::string GenerateAccessCode() const;

    std::string m_roomKey = k_defaultRoomKey;
};
