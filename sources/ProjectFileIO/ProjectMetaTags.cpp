// Mesh and mask tags and the mesh review record.
//
// Per experiment: the vocabularies "meshTags" and "maskTags" and the per-item lists "meshSpecificTags::<mesh>"
// and "maskSpecificTags::<mask id>" (vectors of strings, tags compared byte for byte), the opacities
// "tagOpacities::<tag>" (float), and "meshReview": the review document as compact JSON text with a line feed
// at the end, in a serialised string.

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <json/json.h>

#include "ProjectFileIO/MetaFiles.h"
#include "ProjectFileIO/ProjectMeta.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVAssert.h"
#include "Framework/QVJson.h"

namespace
{
using TagList = std::vector<std::string>;

// The five names below are relative to the current experiment. Those ending in "::" are prefixes
// that take a tag, mesh name or mask id directly behind them.
constexpr const char* k_meshTagsKey = "meshTags";
constexpr const char* k_maskTagsKey = "maskTags";
constexpr const char* k_meshTagListPrefix = "meshSpecificTags::";
constexpr const char* k_maskTagListPrefix = "maskSpecificTags::";
constexpr const char* k_tagOpacityPrefix = "tagOpacities::";
// Used twice: as the store key of the review and as the top-level member that a JSON document must
// have to count as a review. Changing it would affect both stored projects and review files.
constexpr const char* k_meshReviewKey = "meshReview";

// The id is written in decimal without padding, so mask 7 has its list under
// "maskSpecificTags::7".
std::string MaskTagListName(unsigned short maskId)
{
    return k_maskTagListPrefix + std::to_string(maskId);
}

bool Contains(const TagList& tags, const std::string& tag)
{
    return std::find(tags.begin(), tags.end(), tag) != tags.end();
}

// Takes out at most one occurrence and keeps the order of the rest. Callers use the result to
// decide whether the list has changed and must be stored.
bool RemoveFirst(TagList& tags, const std::string& tag)
{
    const auto found = std::find(tags.begin(), tags.end(), tag);
    if (found == tags.end())
        return false;
    tags.erase(found);
    return true;
}

// Comments are allowed and collected, as in the review files people edit by hand.
bool ParseJson(const std::string& text, Json::Value& document, std::string* errors, const std::string& source = {})
{
    QV::JsonReadOptions options;
    options.collectComments = true;
    return QV::ParseJson(text, document, errors, source, options);
}

// The compact form: no indentation, no spaces, a line feed at the end.
std::string CompactJson(const Json::Value& document)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    // Comments that ParseJson collected are dropped here, so an imported review is stored without
    // them.
    builder["commentStyle"] = "None";
    return Json::writeString(builder, document) + "\n";
}

// A stored review that is not a JSON object reads as no review (logged once per read).
Json::Value ReadReview(const ProjectIO::DBAccessor& db)
{
    // A missing key and a stored empty text both end as a null document, without a log line.
    const std::string text = db.GetStringInExperiment(k_meshReviewKey, "");
    Json::Value document;
    if (text.empty())
        return document;
    std::string errors;
    // Text can be valid JSON and still be an array or a number. Such a document is turned away
    // here as well.
    if (!ParseJson(text, document, &errors) || !document.isObject())
    {
        Print(1, "The stored mesh review of experiment %s is not a JSON object; it is ignored",
              db.GetCurrentExperiment().c_str());
        return Json::Value();
    }
    return document;
}

bool HasReview(const Json::Value& document)
{
    // The type is tested first because JsonCpp raises an error when a member is looked up in an
    // array or a plain value. ImportMeshReviewJSON passes its document here without checking the
    // type. The null document for "no review" also gives false.
    return document.isObject() && document.isMember(k_meshReviewKey);
}
} // namespace

// [SECTION] Mesh tags

std::vector<std::string> ProjectMeta::GetTags(const std::string& experiment)
{
    // The accessor resolves keys within its current experiment, so the switch has to come before
    // any read or write. An empty result can mean a failed switch or an empty vocabulary.
    if (!SwitchExperiment(experiment))
        return {};
    return m_dbAccessor.GetVectorInExperiment(k_meshTagsKey, TagList());
}

// Reads the whole vocabulary, appends the tag and writes it back, so tags stay in the order they
// were created. An existing tag gives false and nothing is written.
bool ProjectMeta::CreateTag(const std::string& experiment, const std::string& tag)
{
    if (!SwitchExperiment(experiment))
        return false;
    TagList tags = m_dbAccessor.GetVectorInExperiment(k_meshTagsKey, TagList());
    if (Contains(tags, tag))
        return false;
    tags.push_back(tag);
    return m_dbAccessor.SetValueInExperiment(k_meshTagsKey, tags);
}

bool ProjectMeta::DeleteTag(const std::string& experiment, const std::string& tag)
{
    if (!SwitchExperiment(experiment))
        return false;
    TagList tags = m_dbAccessor.GetVectorInExperiment(k_meshTagsKey, TagList());
    if (!Contains(tags, tag))
        return false;
    // The meshes keep the tag in their own lists; only the vocabulary and the opacity go, together.
    ProjectIO::DBAccessor db = m_dbAccessor;
    // Only calls made through db belong to the batch, so both changes below must use it and not
    // m_dbAccessor. The result returned is that of Commit.
    ProjectIO::DBAccessor::BatchScope batch(db);
    db.Delete(k_tagOpacityPrefix + tag);
    RemoveFirst(tags, tag);
    db.SetValueInExperiment(k_meshTagsKey, tags);
    return batch.Commit();
}

// The tag must already be in the vocabulary. A mesh that has the tag already gets its list written
// back unchanged, and the result is that of the write.
bool ProjectMeta::AddTagToMesh(const std::string& experiment, const std::string& tag, const std::string& mesh)
{
    if (!SwitchExperiment(experiment))
        return false;
    if (!Contains(m_dbAccessor.GetVectorInExperiment(k_meshTagsKey, TagList()), tag))
        return false;
    const std::string listName = k_meshTagListPrefix + mesh;
    TagList meshTags = m_dbAccessor.GetVectorInExperiment(listName, TagList());
    if (!Contains(meshTags, tag))
        meshTags.push_back(tag);
    return m_dbAccessor.SetValueInExperiment(listName, meshTags);
}

// The vocabulary is not consulted, so a tag that DeleteTag has removed from it can still be taken
// off a mesh. When the last tag goes, an empty list is stored.
bool ProjectMeta::RemoveTagFromMesh(const std::string& experiment, const std::string& tag, const std::string& mesh)
{
    if (!SwitchExperiment(experiment))
        return false;
    const std::string listName = k_meshTagListPrefix + mesh;
    TagList meshTags = m_dbAccessor.GetVectorInExperiment(listName, TagList());
    if (!RemoveFirst(meshTags, tag))
        return false;
    return m_dbAccessor.SetValueInExperiment(listName, meshTags);
}

// The list may hold tags that are no longer in the vocabulary, since DeleteTag leaves it alone.
std::vector<std::string> ProjectMeta::GetMeshTags(const std::string& experiment, const std::string& mesh)
{
    if (!SwitchExperiment(experiment))
        return {};
    return m_dbAccessor.GetVectorInExperiment(k_meshTagListPrefix + mesh, TagList());
}

// The tag need not be in the vocabulary, and the opacity is stored as given, without clamping.
void ProjectMeta::SetTagOpacity(const std::string& experiment, const std::string& tag, float opacity)
{
    if (!SwitchExperiment(experiment))
        return;
    m_dbAccessor.SetFloatInExperiment(k_tagOpacityPrefix + tag, opacity);
}

// [SECTION] Mask tags

std::vector<std::string> ProjectMeta::GetMaskTags(const std::string& experiment)
{
    if (!SwitchExperiment(experiment))
        return {};
    return m_dbAccessor.GetVectorInExperiment(k_maskTagsKey, TagList());
}

// Mask tags have a vocabulary of their own, so the same text can be both a mesh tag and a mask
// tag.
bool ProjectMeta::CreateMaskTag(const std::string& experiment, const std::string& tag)
{
    if (!SwitchExperiment(experiment))
        return false;
    TagList tags = m_dbAccessor.GetVectorInExperiment(k_maskTagsKey, TagList());
    if (Contains(tags, tag))
        return false;
    tags.push_back(tag);
    return m_dbAccessor.SetValueInExperiment(k_maskTagsKey, tags);
}

// Unknown tags are skipped, and one match is enough for success: with the vocabulary A, B, C,
// deleting B and X stores A, C. The lists of the masks are not touched.
bool ProjectMeta::DeleteMaskTags(const std::string& experiment, const std::vector<std::string>& tags)
{
    if (!SwitchExperiment(experiment))
        return false;
    TagList vocabulary = m_dbAccessor.GetVectorInExperiment(k_maskTagsKey, TagList());
    bool removed = false;
    // RemoveFirst stands left of the "||" so that it runs for every tag. The other way round,
    // removal would stop after the first match.
    for (const std::string& tag : tags)
        removed = RemoveFirst(vocabulary, tag) || removed;
    if (!removed)
        return false;
    return m_dbAccessor.SetValueInExperiment(k_maskTagsKey, vocabulary);
}

// With the vocabulary A, B and a mask that has A: adding A and B stores A, B; adding A alone gives
// false because nothing is new; adding B and X gives false and B is not stored.
bool ProjectMeta::AddTagsToMask(const std::string& experiment, const std::vector<std::string>& tags,
                                unsigned short maskId)
{
    if (!SwitchExperiment(experiment))
        return false;
    const TagList vocabulary = m_dbAccessor.GetVectorInExperiment(k_maskTagsKey, TagList());
    const std::string listName = MaskTagListName(maskId);
    TagList maskTags = m_dbAccessor.GetVectorInExperiment(listName, TagList());
    bool added = false;
    for (const std::string& tag : tags)
    {
        // One unknown tag fails the whole call: nothing of it is stored.
        if (!Contains(vocabulary, tag))
            return false;
        // maskTags grows during the loop, so a tag given twice in one call is added once.
        if (Contains(maskTags, tag))
            continue;
        maskTags.push_back(tag);
        added = true;
    }
    if (!added)
        return false;
    return m_dbAccessor.SetValueInExperiment(listName, maskTags);
}

// As with meshes, the vocabulary is not consulted, so tags deleted from it can still be removed.
// Tags the mask does not have are skipped, and false means that none matched.
bool ProjectMeta::RemoveTagsFromMask(const std::string& experiment, const std::vector<std::string>& tags,
                                     unsigned short maskId)
{
    if (!SwitchExperiment(experiment))
        return false;
    const std::string listName = MaskTagListName(maskId);
    TagList maskTags = m_dbAccessor.GetVectorInExperiment(listName, TagList());
    bool removed = false;
    for (const std::string& tag : tags)
        removed = RemoveFirst(maskTags, tag) || removed;
    if (!removed)
        return false;
    return m_dbAccessor.SetValueInExperiment(listName, maskTags);
}

std::vector<std::string> ProjectMeta::GetMaskTagsByID(const std::string& experiment, unsigned short maskId)
{
    if (!SwitchExperiment(experiment))
        return {};
    return m_dbAccessor.GetVectorInExperiment(MaskTagListName(maskId), TagList());
}

// [SECTION] Mesh review

int ProjectMeta::GetNumberOfReviewedMeshes(const std::string& experiment)
{
    if (!SwitchExperiment(experiment))
        return 0;
    const Json::Value document = ReadReview(m_dbAccessor);
    if (!HasReview(document))
        return 0;
    const Json::Value& entries = document[k_meshReviewKey];
    // Both shapes are accepted: iterating an object visits its member values, so entries keyed by
    // name count like those in an array.
    if (!entries.isArray() && !entries.isObject())
        return 0;
    int reviewed = 0;
    for (const Json::Value& entry : entries)
    {
        if (!entry.isObject() || !entry.isMember("grade") || !entry["grade"].isString())
            continue;
        const std::string grade = entry["grade"].asString();
        // The match is exact: entries graded "Good", "good" and "Bad" and one without a grade give
        // 2.
        if (grade == "Good" || grade == "Bad")
            ++reviewed;
    }
    return reviewed;
}

void ProjectMeta::DeleteMeshReview(const std::string& experiment)
{
    if (!SwitchExperiment(experiment))
        return;
    m_dbAccessor.Delete(k_meshReviewKey);
}

bool ProjectMeta::ExportMeshReviewJSON(const std::string& experiment, const std::string& path)
{
    if (!SwitchExperiment(experiment))
        return false;
    const Json::Value document = ReadReview(m_dbAccessor);
    if (!HasReview(document))
        return false;
    // The file is opened only after a review has been found, so an export with nothing to write
    // leaves an existing file as it was.
    QV::FileHandle file = QV::FileSystem::OpenFile(path, QV::IFile::FILE_WRITE, QV::Location::WorkingDir);
    if (!file.Valid())
    {
        Print(2, "ExportMeshReviewJSON: %s cannot be opened for writing", path.c_str());
        return false;
    }
    // The whole document is written, including members beside the review, in JsonCpp's indented
    // form rather than the compact stored one. ImportMeshReviewJSON can read it back.
    const std::string text = document.toStyledString();
    if (!file.Write(text.data(), text.size()))
    {
        Print(2, "ExportMeshReviewJSON: writing %s failed", path.c_str());
        return false;
    }
    file.Flush();
    return true;
}

// The store is written last, so a file that cannot be read or parsed leaves the stored review
// unchanged.
bool ProjectMeta::ImportMeshReviewJSON(const std::string& experiment, const std::string& path)
{
    if (!SwitchExperiment(experiment))
        return false;
    std::string text;
    if (!ProjectIO::MetaFiles::ReadWholeFile(path, QV::Location::WorkingDir, ProjectIO::MetaFiles::k_maxImportFileSize,
                                             text))
        return false;
    Json::Value document;
    std::string errors;
    if (!ParseJson(text, document, &errors, path))
    {
        Print(2, "Error parsing json file\nFile:%s\nline:%d\n", "sources/ProjectFileIO/ProjectMeta", __LINE__);
        Print(2, "%s", errors.c_str());
        return false;
    }
    // The new document replaces the stored one as a whole; nothing is merged. A file that parses
    // but has no review member stores nothing, and the call still returns true.
    if (HasReview(document))
        m_dbAccessor.SetStringInExperiment(k_meshReviewKey, CompactJson(document));
    return true;
}
