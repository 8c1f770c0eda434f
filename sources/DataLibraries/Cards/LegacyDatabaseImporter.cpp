/*
 * Turns the rows of an old SQLite database into cards of the card store. The constructor does the
 * whole job in one pass: it finds the file, loads the SQLite module, reads two side tables into
 * maps keyed by attachment id, then walks the card table and joins each row with its attachment,
 * sliders and picture before saving it. The helpers that read columns share one module object, so
 * they work only after the constructor has loaded it. The count of failed saves then helps decide
 * whether the source is deleted.
 */
#include "DataLibraries/Cards/LegacyDatabaseImporter.h"

#include <cstdio>
#include <memory>

#include <json/value.h>
#include <stb_image.h>
#include <stb_image_resize.h>
#include <stb_image_write.h>

#include "DataLibraries/Cards/CardManager.h"
#include "DataLibraries/Cards/SqliteLibrary.h"
#include "Platform/EngineModule.h"
#include "ProjectFileIO/JsonText.h"
#include "ProjectFileIO/SafeName.h"
#include "Framework/Base64.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVAssert.h"

namespace
{
constexpr QV::Location::Type k_legacyDatabaseRoot = QV::Location::LocalAppData;

Platform::EngineModule<SqliteFunctions> s_sqliteModule(k_sqliteModule, k_sqliteModuleEntry);

// SQLite's functions, once the import has loaded the module.
const SqliteFunctions& Sqlite()
{
    // Get() answers null when the module did not load, so this may run only after the constructor
    // has checked for that.
    return *s_sqliteModule.Get();
}

std::string Text(sqlite3_stmt* statement, int column)
{
    // The queries select every column, so columns go by position; one past the end of the row
    // reads as empty text, because SQLite leaves such a request undefined.
    if (column >= Sqlite().column_count(statement))
        return std::string();
    // The text is fetched before its byte count, since fetching can convert the value and change
    // the count. The bytes are copied because SQLite's pointer does not outlive the next step; an
    // SQL NULL becomes an empty string.
    const unsigned char* text = Sqlite().column_text(statement, column);
    return text ? std::string(reinterpret_cast<const char*>(text),
                              static_cast<size_t>(Sqlite().column_bytes(statement, column)))
                : std::string();
}

int32_t Int(sqlite3_stmt* statement, int column)
{
    return column < Sqlite().column_count(statement) ? Sqlite().column_int(statement, column) : 0;
}

double Real(sqlite3_stmt* statement, int column)
{
    return column < Sqlite().column_count(statement) ? Sqlite().column_double(statement, column) : 0.0;
}

// Runs the query and hands every row to `row`; a table that cannot be read gives no rows.
template <class Row> void ForEachRow(sqlite3* db, const char* query, Row row)
{
    sqlite3_stmt* statement = nullptr;
    if (Sqlite().prepare_v2(db, query, -1, &statement, nullptr) != SQLITE_OK)
    {
        Print(1, "Legacy database: %s", Sqlite().errmsg(db));
        Sqlite().finalize(statement);
        return;
    }
    while (Sqlite().step(statement) == SQLITE_ROW)
        row(statement);
    Sqlite().finalize(statement);
}

std::string Fixed6(float value)
{
    // The longest finite float takes 47 characters here (sign, 39 digits, point, 6 decimals), so
    // 64 are enough; 0.5 becomes "0.500000".
    char text[64];
    std::snprintf(text, sizeof text, "%f", double(value));
    return text;
}

void AppendBytes(void* context, void* data, int size)
{
    auto* out = static_cast<std::string*>(context);
    out->append(static_cast<const char*>(data), static_cast<size_t>(size));
}

// A quarter-size PNG of the picture, or "" when it is not a picture of a size we decode.
std::string Thumbnail(const std::string& bytes, const std::string& name)
{
    int width = 0, height = 0, channels = 0;
    const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
    const int length = static_cast<int>(bytes.size());
    // The size test comes first, so a length that did not fit an int never reaches the decoder.
    // Only the picture's header is read here, before any pixels are allocated.
    if (bytes.size() > size_t(INT32_MAX) || !stbi_info_from_memory(data, length, &width, &height, &channels))
    {
        Print(1, "Legacy database: picture %s does not decode; its card is kept without a thumbnail", name.c_str());
        return std::string();
    }
    // Both sides are widened to 64 bits before multiplying, so the product cannot overflow. The
    // limit is inclusive: 8192x8192 is exactly 1 << 26 pixels and is decoded, 8193x8192 is not.
    if (width <= 0 || height <= 0 ||
        uint64_t(width) * uint64_t(height) > LegacyDatabaseImporter::k_maxPicturePixels)
    {
        Print(1, "Legacy database: picture %s is %dx%d, too large to decode", name.c_str(), width, height);
        return std::string();
    }
    // The last argument asks for four channels whatever the file holds; the buffer size, the
    // resize and the row stride below rely on it.
    std::unique_ptr<stbi_uc, void (*)(void*)> pixels(stbi_load_from_memory(data, length, &width, &height, &channels, 4),
                                                     stbi_image_free);
    if (!pixels)
    {
        Print(1, "Legacy database: picture %s does not decode", name.c_str());
        return std::string();
    }
    // Integer division drops the remainder: 1023x6 becomes 255x1, and a picture under 4 pixels on
    // a side gets no thumbnail.
    const int w = width / 4, h = height / 4;
    if (w <= 0 || h <= 0)
        return std::string();
    std::vector<unsigned char> small(size_t(w) * size_t(h) * 4);
    stbir_resize_uint8(pixels.get(), width, height, 0, small.data(), w, h, 0, 4);
    std::string png;
    stbi_write_png_to_func(AppendBytes, &png, w, h, 4, small.data(), w * 4);
    return Base64Encode(reinterpret_cast<const unsigned char*>(png.data()), static_cast<uint32_t>(png.size()));
}
} // namespace

std::string LegacyDatabaseImporter::RendererName(const std::string& code)
{
    if (code == "s")
        return "Surface";
    if (code == "c")
        return "Cinematic";
    return "MultipurposeShader";
}

std::string LegacyDatabaseImporter::BuildRenderSettings(const VolumeAttachmentRow& attachment,
                                                        const std::vector<SliderRow>& sliders)
{
    Json::Value options(Json::arrayValue);
    {
        std::vector<std::string> pieces;
        std::string piece;
        for (char c : attachment.enabledOptions)
        {
            if (c == ',')
            {
                pieces.push_back(piece);
                piece.clear();
            }
            else
                piece += c;
        }
        pieces.push_back(piece);
        // Starting at 1 drops the text before the first comma: "a,b,c" gives ["b","c"]. An empty
        // text still makes one piece, so it gives an empty array.
        for (size_t i = 1; i < pieces.size(); ++i)
            options.append(pieces[i]);
    }
    Json::Value sliderObject(Json::objectValue);
    std::string r, g, b;
    for (const SliderRow& row : sliders)
    {
        // The three channels are gathered apart because their rows can come in any order; 0.5,
        // 0.25 and 1 join to "0.500000 0.250000 1.000000". Other sliders stay numbers, under their
        // name with "u_" in front.
        if (row.name == "intensityR")
            r = Fixed6(row.value) + " ";
        else if (row.name == "intensityG")
            g = Fixed6(row.value) + " ";
        else if (row.name == "intensityB")
            b = Fixed6(row.value);
        else
            sliderObject["u_" + row.name] = double(row.value);
    }
    sliderObject["u_intensity_rgb"] = r + g + b;
    Json::Value renderer(Json::objectValue);
    renderer["EnabledOptions"] = options;
    renderer["Sliders"] = sliderObject;
    Json::Value settings(Json::objectValue);
    settings["ActiveRenderer"] = attachment.rendererName;
    settings["Renders"][attachment.rendererName] = renderer;
    return ProjectIO::CompactJson(settings);
}

LegacyDatabaseImporter::LegacyDatabaseImporter()
{
    if (!QV::FileSystem::IsFile("localdb.sqlite", k_legacyDatabaseRoot))
        return;
    CardManager cards;
    const std::string path = QV::FileSystem::GetAbsolutePath("localdb.sqlite", k_legacyDatabaseRoot).string();
    std::string unavailable;
    if (s_sqliteModule.Get(&unavailable) == nullptr)
    {
        Print(2, "Legacy database %s cannot be read: %s", path.c_str(), unavailable.c_str());
        return;
    }
    sqlite3* db = nullptr;
    if (Sqlite().open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
    {
        Print(2, "Legacy database %s does not open: %s", path.c_str(), db ? Sqlite().errmsg(db) : "no memory");
        // SQLite can hand out a handle even when opening fails, to carry the message, so it is
        // closed here too; closing null does nothing.
        Sqlite().close(db);
        return;
    }

    std::map<int32_t, VolumeAttachmentRow> attachments;
    ForEachRow(db, "SELECT * FROM `QuorixNotebookBackend_volumeattachment`;", [&](sqlite3_stmt* s)
               {
                   VolumeAttachmentRow row;
                   row.id = Int(s, 0);
                   row.projectName = Text(s, 1);
                   row.rendererName = RendererName(Text(s, 2));
                   row.scenePose = Text(s, 3);
                   row.enabledOptions = Text(s, 4);
                   row.frame = Int(s, 5);
                   attachments[row.id] = row;
               });
    std::map<int32_t, std::vector<SliderRow>> sliders;
    ForEachRow(db, "SELECT * FROM `QuorixNotebookBackend_slidertable`;", [&](sqlite3_stmt* s)
               {
                   SliderRow row;
                   row.id = Int(s, 0);
                   row.name = Text(s, 1);
                   row.value = static_cast<float>(Real(s, 2));
                   row.attachmentId = Int(s, 3);
                   sliders[row.attachmentId].push_back(row);
               });
    int failed = 0;
    ForEachRow(db, "SELECT * FROM `QuorixNotebookBackend_card`;", [&](sqlite3_stmt* s)
               {
                   const int32_t attachmentId = Int(s, 12);
                   VolumeAttachmentRow a;
                   // A card whose attachment is not in the table is still imported, with the
                   // default row: frame 0, empty texts and MultipurposeShader.
                   if (auto found = attachments.find(attachmentId); found != attachments.end())
                       a = found->second;
                   else
                       a.rendererName = RendererName("");
                   const auto sliderList = sliders.find(attachmentId);

                   CardRecord card;
                   card.m_currentFrame = a.frame;
                   card.m_hasPose = true;
                   card.PoseFromJson(Json::Value(Text(s, 7)));
                   card.ScenePoseFromJson(Json::Value(a.scenePose));
                   card.m_projectName = a.projectName;
                   card.m_title = Text(s, 1);
                   card.m_description = Text(s, 3);
                   card.m_imageFilename = Text(s, 2);
                   card.m_shaderSettings =
                       BuildRenderSettings(a, sliderList == sliders.end() ? std::vector<SliderRow>() : sliderList->second);

                   const std::string& picture = card.m_imageFilename;
                   QV::FileHandle file;
                   // The name comes from the database, so only a single plain name is joined to
                   // the folder. Any other leaves the handle invalid, and the card is handled like
                   // one whose picture file is gone.
                   if (ProjectIO::IsSafeName(picture))
                       file = QV::FileSystem::OpenFile(boost::filesystem::path("media") / picture, QV::IFile::FILE_READ,
                                                       k_legacyDatabaseRoot);
                   if (file.Valid())
                   {
                       const std::string bytes = file.ReadAll();
                       card.m_imageDataFull = Base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()),
                                                           static_cast<uint32_t>(bytes.size()));
                       card.m_imageDataThumbnail = Thumbnail(bytes, picture);
                   }
                   else
                       Print(1, "Legacy database: picture \"%s\" is missing; card \"%s\" is kept without it",
                             picture.c_str(), card.m_title.c_str());
                   if (cards.SaveCardToDB(card.m_projectName, Text(s, 10), card))
                       ++m_imported;
                   else
                       ++failed;
               });
    // ForEachRow has finalized its statements by now, which sqlite3_close requires, and the file
    // is let go before it is deleted.
    Sqlite().close(db);

    // The store is asked as well as the counter, because a database without cards has no failed
    // save to show that the store did not open.
    if (!cards.IsStoreOpen() || failed > 0)
    {
        TS_PRINT_LOCATED(2, "Legacy database: %d cards could not be stored; the database is kept", failed);
        return;
    }
    // The database goes first, since its presence is what starts an import; if the run ends
    // between the two calls, the cards are not imported again.
    QV::FileSystem::Delete("localdb.sqlite", k_legacyDatabaseRoot);
    QV::FileSystem::Delete("media", k_legacyDatabaseRoot);
    m_removed = true;
}
