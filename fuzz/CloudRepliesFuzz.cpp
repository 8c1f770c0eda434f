// Arbitrary answers of the classroom dashboard, the classroom backend and the data catalogue, as their clients
// read them: the enrolment list and info, the join answer, the pulled commands, the classroom's file list and
// download addresses, a shared path, and the catalogue's records of a presentation and a view project.
//
// Input: one byte choosing the reader (its value modulo 9), then the body.
//
// Beyond the sanitizers' checks: a pulled command has a known type; a file list that reads gives every path a
// text; a shared path that is accepted cuts into plain parts only.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <json/json.h>

#include "Online/ClassroomSync/ClassroomFileSync.h"
#include "Scene/CloudXR/CloudXRConcierge.h"
#include "Orrery/CatalogueSuppliers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 9)
    {
    case 0:
        (void)ConciergeReplies::ParseEnrolledClasses(body);
        break;
    case 1:
        (void)ConciergeReplies::ParseEnrolledClassesInfo(body);
        break;
    case 2:
    {
        std::string name;
        (void)ConciergeReplies::ParseJoinReply(body, name);
        break;
    }
    case 3:
        for (const auto& command : ConciergeReplies::ParsePulledCommands(body))
            if (command.type != 0 && command.type != 5 && command.type != 6 && command.type != 7 &&
                command.type != 8 && command.type != 14)
                std::abort();
        break;
    case 4:
    {
        Json::Value list;
        if (ClassroomSync::ParseFileList(body, list))
            for (const std::string& name : list.getMemberNames())
                if (!list[name].isString())
                    std::abort();
        break;
    }
    case 5:
    {
        std::vector<std::string> addresses;
        (void)ClassroomSync::ParseAddressList(body, addresses);
        break;
    }
    case 6:
    {
        std::string teacher, relative;
        if (!ClassroomSync::SplitSharedPath(body, teacher, relative))
            break;
        const std::string whole = teacher + "/" + relative;
        for (size_t start = 0;;)
        {
            const size_t slash = whole.find('/', start);
            const std::string part = whole.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
            if (part.empty() || part == "." || part == ".." || part.find('\\') != std::string::npos)
                std::abort();
            if (slash == std::string::npos)
                break;
            start = slash + 1;
        }
        break;
    }
    case 7:
        (void)ParsePresentationEntry(body);
        break;
    default:
        (void)ParseViewProject(body);
        break;
    }
    return 0;
}
