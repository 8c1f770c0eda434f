#include "Online/ServerSecretaryRelay.h"

#include <sys/random.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include <json/json.h>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Network/WebUtils/WebUtils.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Multiplayer/StateSync/IStateProcessor.h"

namespace
{
std::string DirectoryBase()
{
    return ConfigManager::GetStringVariable(ServerSecretaryRelay::k_directorySetting);
}

// One request to the directory, waited for; null when no directory is configured. The body, when given, is
// sent as is (a POST without one sends an empty body).
WebUtils::UrlResponsePtr Ask(int method, const std::vector<std::string>& segments, const std::string& body = "")
{
    const std::string base = DirectoryBase();
    if (base.empty())
        return nullptr;
    WebUtils::UrlRequest request;
    request.SetMethod(method);
    request.SetUrl(ServerSecretaryRelay::MakeServiceUrl(base, segments));
    if (method == WebUtils::UrlRequest::HTTP_POST)
        request.SetData(body);
    WebUtils::BoundJsonReply(request);
    return WebUtils::SendAndWait(WebUtils::Service::GetInstance(), request);
}

bool Answered(const WebUtils::UrlResponsePtr& response)
{
    return response && response->IsDone() && response->GetStatus() == 200;
}

// Members read as the directory's rooms are read: a missing member, or one of another kind, is empty or 0.
std::string TextMember(const Json::Value& object, const char* name)
{
    if (!object.isObject())
        return std::string();
    const Json::Value& member = object[name];
    if (member.isString())
        return member.asString();
    if (member.isIntegral() || member.isDouble() || member.isBool())
        return member.asString();
    return std::string();
}

int32_t IntMember(const Json::Value& object, const char* name)
{
    if (!object.isObject())
        return 0;
    const Json::Value& member = object[name];
    if (member.isInt())
        return member.asInt();
    if (member.isDouble() && std::isfinite(member.asDouble()) &&
        member.asDouble() >= double(std::numeric_limits<int32_t>::min()) &&
        member.asDouble() <= double(std::numeric_limits<int32_t>::max()))
        return int32_t(member.asDouble());
    return 0;
}

// Dotted IPv4 text, first octet in the most significant byte; 0 unless it is four decimal parts of 0 to 255.
uint32_t DottedAddress(const std::string& text)
{
    uint32_t address = 0;
    size_t position = 0;
    for (int part = 0; part < 4; ++part)
    {
        if (part > 0)
        {
            if (position >= text.size() || text[position] != '.')
                return 0;
            ++position;
        }
        uint32_t value = 0;
        size_t digits = 0;
        while (position < text.size() && text[position] >= '0' && text[position] <= '9' && digits < 4)
        {
            value = value * 10 + uint32_t(text[position] - '0');
            ++position;
            ++digits;
        }
        if (digits == 0 || value > 255)
            return 0;
        address = (address << 8) | value;
    }
    return position == text.size() ? address : 0;
}

ServerInfo RoomOf(const Json::Value& room)
{
    ServerInfo info;
    info.name = TextMember(room, "instance_id");
    info.address = DottedAddress(TextMember(room, "public_ip"));
    info.region = TextMember(room, "region");
    info.userCount = uint32_t(IntMember(room, "usercount"));
    info.procHash = TextMember(room, "proc_hash");
    return info;
}

ServerInfo NoRoom()
{
    ServerInfo room;
    room.name = "DNE";
    return room;
}
} // namespace

bool ServerSecretaryRelay::IsConfigured()
{
    return !DirectoryBase().empty();
}

std::string ServerSecretaryRelay::MakeServiceUrl(const std::string& base, const std::vector<std::string>& segments)
{
    std::string url = base;
    for (const std::string& segment : segments)
        url += "/" + WebUtils::EscapeUriComponent(segment);
    return url + "/";
}

bool ServerSecretaryRelay::IsAccessCode(const std::string& code)
{
    if (code.size() != k_accessCodeLength)
        return false;
    for (const char c : code)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')))
            return false;
    return true;
}

int16_t ServerSecretaryRelay::DurationSegment(double duration)
{
    double whole = std::ceil(duration);
    // Beyond 32 bits (or not a number) the conversion itself would be undefined: the nearest end stands in.
    if (!(whole >= double(std::numeric_limits<int32_t>::min())))
        whole = double(std::numeric_limits<int32_t>::min());
    if (whole > double(std::numeric_limits<int32_t>::max()))
        whole = double(std::numeric_limits<int32_t>::max());
    return int16_t(uint16_t(uint32_t(int32_t(whole)) & 0xFFFFu));
}

std::vector<ServerInfo> ServerSecretaryRelay::GetServerInfos()
{
    Json::Value request;
    request["Processor hash"] = StateProcessorRegister::GetProcessorHash();
    const WebUtils::UrlResponsePtr response =
        Ask(WebUtils::UrlRequest::HTTP_POST, {k_application, "prepareAndSendRooms"}, Json::FastWriter().write(request));
    if (!Answered(response))
        return {};
    return RoomsOfReply(response->GetJson());
}

std::vector<ServerInfo> ServerSecretaryRelay::RoomsOfReply(const Json::Value& reply)
{
    std::vector<ServerInfo> rooms;
    if (reply.isArray() || reply.isObject())
        for (const Json::Value& room : reply)
            rooms.push_back(RoomOf(room));
    return rooms;
}

ServerInfo ServerSecretaryRelay::RoomOfReply(const Json::Value& reply)
{
    return RoomOf(reply);
}

ServerInfo ServerSecretaryRelay::FindPrivateRoom(const std::string& accessCode)
{
    if (!IsAccessCode(accessCode))
        return NoRoom();
    const WebUtils::UrlResponsePtr response =
        Ask(WebUtils::UrlRequest::HTTP_POST, {k_application, "findPrivateInstance", accessCode});
    if (!Answered(response))
        return NoRoom();
    return RoomOfReply(response->GetJson());
}

std::string ServerSecretaryRelay::GenerateAccessCode() const
{
    const std::string alphabet = k_accessCodeAlphabet;
    // 252 is the largest multiple of 36 in a byte: bytes above it are drawn again, so every character is
    // equally likely.
    constexpr unsigned k_limit = 252;
    std::string code;
    while (code.size() < k_accessCodeLength)
    {
        unsigned char bytes[16];
        if (::getrandom(bytes, sizeof(bytes), 0) != ssize_t(sizeof(bytes)))
            continue;
        for (const unsigned char byte : bytes)
            if (byte < k_limit && code.size() < k_accessCodeLength)
                code += alphabet[byte % alphabet.size()];
    }
    return code;
}

std::string ServerSecretaryRelay::GetAccessCode() const
{
    std::vector<std::string> used;
    const WebUtils::UrlResponsePtr response = Ask(WebUtils::UrlRequest::HTTP_GET, {k_application, "getAccessCodes"});
    if (Answered(response))
    {
        const Json::Value reply = response->GetJson();
        if (reply.isArray() || reply.isObject())
            for (const Json::Value& code : reply)
                if (code.isString())
                    used.push_back(code.asString());
    }
    std::string code = GenerateAccessCode();
    while (std::find(used.begin(), used.end(), code) != used.end())
        code = GenerateAccessCode();
    return code;
}

bool ServerSecretaryRelay::SchedulePrivateInstance(const PrivateRoomInfo& room) const
{
    if (!IsAccessCode(room.accessCode))
        return false;
    const WebUtils::UrlResponsePtr response = Ask(
        WebUtils::UrlRequest::HTTP_POST,
        {k_application, "schedulePrivateInstance", std::to_string(room.year), std::to_string(room.month),
         std::to_string(room.day), std::to_string(room.hour), std::to_string(room.minute), room.accessCode, m_roomKey,
         std::to_string(DurationSegment(room.duration)), StateProcessorRegister::GetProcessorHash()});
    return Answered(response);
}

std::vector<PrivateRoomInfo> ServerSecretaryRelay::GetPrivateRooms() const
{
    const WebUtils::UrlResponsePtr response =
        Ask(WebUtils::UrlRequest::HTTP_POST, {k_application, "getScheduledRoomsForKey", m_roomKey});
    if (!Answered(response))
        return {};
    return ScheduledRoomsOfReply(response->GetJson());
}

std::vector<PrivateRoomInfo> ServerSecretaryRelay::ScheduledRoomsOfReply(const Json::Value& reply)
{
    std::vector<PrivateRoomInfo> rooms;
    if (reply.isArray() || reply.isObject())
        for (const Json::Value& entry : reply)
        {
            PrivateRoomInfo room;
            room.year = IntMember(entry, "year");
            room.month = IntMember(entry, "month");
            room.day = IntMember(entry, "day");
            room.hour = IntMember(entry, "hour");
            room.minute = IntMember(entry, "minute");
            room.accessCode = TextMember(entry, "accessCode");
            rooms.push_back(room);
        }
    return rooms;
}

bool ServerSecretaryRelay::DeleteScheduledRoom(const std::string& accessCode)
{
    if (!IsAccessCode(accessCode))
        return false;
    return Answered(Ask(WebUtils::UrlRequest::HTTP_POST, {k_application, "cancelScheduledRoom", accessCode}));
}

bool ServerSecretaryRelay::checkValidRoomHash(const std::string& roomHash)
{
    const WebUtils::UrlResponsePtr response =
        Ask(WebUtils::UrlRequest::HTTP_GET, {k_application, "checkValidRoomHash", roomHash});
    if (!Answered(response))
        return false;
    std::string body;
    response->GetBodyAsString(body);
    return body == "True";
}

void ServerSecretaryRelay::DeleteTokenPath()
{
    if (QV::FileSystem::IsFile(k_tokenFileName, QV::Location::ProgramData))
        QV::FileSystem::Delete(k_tokenFileName, QV::Location::ProgramData);
}

void ServerSecretaryRelay::ReportServerStatus(const std::string& body)
{
    const std::string base = DirectoryBase();
    if (base.empty())
        return;
    WebUtils::UrlRequest request;
    request.SetMethod(WebUtils::UrlRequest::HTTP_POST);
    request.SetUrl(MakeServiceUrl(base, {k_application, "acceptServerStatus"}));
    request.SetData(body);
    WebUtils::BoundJsonReply(request);
    WebUtils::Service::GetInstance().AddRequest(request);
}
