#pragma once

// The one-time import of the legacy local database: "localdb.sqlite" and its pictures in "media", both in the
// LocalAppData root. Constructing the importer converts every saved view of the database into a card of the
// card store; once every card is stored, the database and the folder are deleted, so the import runs once.
// When the store does not open or a card cannot be stored, both are kept for the next start.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "TsApi.h"

class TS_API LegacyDatabaseImporter
{
public:
    struct VolumeAttachmentRow
    {
        int32_t id = 0;
        std::string projectName;
        std::string rendererName;
        std::string scenePose;
        std::string enabledOptions;
        int32_t frame = 0;
    };
    struct SliderRow
    {
        int32_t id = 0;
        std::string name;
        float value = 0.0f;
        int32_t attachmentId = 0;
    };

    // Pictures larger than this many pixels are not decoded (their card is stored without a thumbnail).
    static constexpr uint64_t k_maxPicturePixels = uint64_t(1) << 26;

    LegacyDatabaseImporter();

    // How many cards were stored, and whether the database was removed afterwards.
    int GetImportedCount() const { return m_imported; }
    bool GetRemovedDatabase() const { return m_removed; }

    // "m" MultipurposeShader, "s" Surface, "c" Cinematic, anything else MultipurposeShader.
    static std::string RendererName(const std::string& code);
    // The render settings text of a card (one line, no spaces).
    static std::string BuildRenderSettings(const VolumeAttachmentRow& attachment, const std::vector<SliderRow>& sliders);

private:
    int m_imported = 0;
    bool m_removed = false;
};

// The application's name for the same import.
using LegacyDatabaseMigration = LegacyDatabaseImporter;
