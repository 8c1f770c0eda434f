// The receiving side of a retrieve, driven by a storage peer of our own (C-ECHO and C-STORE requests that a
// well-behaved server would not send: repeated instances, data sets without their UID, names that are no
// UIDs, strangers' AE titles).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <thread>

#include <boost/filesystem.hpp>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/dimse.h>

#include "PACS/DICOMStoreReceiver.h"
#include "PACS/PACSTestServer.h"
#include "Support/LogCapture.h"
#include "Support/ScratchFolder.h"

namespace
{
namespace fs = boost::filesystem;

// The same titles as k_ownAETitle and k_serverAETitle in PACSTestServer.h. The receiver's session
// is set up with them, and a Peer that is to be let in calls as the second and addresses the
// first.
constexpr const char* k_receiverOwnAE = "TESSALY";
constexpr const char* k_receiverPeerAE = "TSPACS";

// Serves the receiving side on a port of its own, on a thread, until it goes.
class Receiver
{
public:
    Receiver()
    {
        // One level below the scratch folder, so that a file written just above the receiving
        // folder would still land inside the scratch folder, where Outside() lets a test look for
        // it.
        m_session.folder = (m_scratch.Path() / "TempDCM").string();
        fs::create_directories(m_session.folder);
        m_session.ownAETitle = k_receiverOwnAE;
        m_session.peerAETitle = k_receiverPeerAE;
        m_session.timeoutSeconds = 5;
        // The reservation holds the port bound but not listening, and stays open as a member, so
        // the toolkit's network can bind the same port and listen on it.
        m_port = m_reservation.Port();
        // The thread starts only after the session, the port and the network are set, because
        // Serve() reads them without a lock. When the network fails, no thread runs and Ready()
        // stays false.
        m_ready = ASC_initializeNetwork(NET_ACCEPTOR, m_port, 10, &m_network).good();
        if (m_ready)
            m_thread = std::thread([this] { Serve(); });
    }
    ~Receiver()
    {
        // The order matters: Serve() uses the network until it returns, so the flag ends its loop,
        // the join waits for it, and only then is the network dropped.
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_network)
            ASC_dropNetwork(&m_network);
    }
    bool Ready() const { return m_ready; }
    uint16_t Port() const { return m_port; }
    const std::string& Folder() const { return m_session.folder; }
    // The bare names of everything in the receiving folder. As a set they compare independently of
    // the order in which the directory is read.
    std::set<std::string> Files() const
    {
        std::set<std::string> names;
        for (fs::directory_iterator it(m_scratch.Path() / "TempDCM"), end; it != end; ++it)
            names.insert(it->path().filename().string());
        return names;
    }
    std::string Outside() const { return m_scratch.Path().string(); }

private:
    void Serve()
    {
        // Kept across the rounds of the loop: one call of the callback may leave an association
        // open and a later call goes on with it. With a single pointer, one peer is served at a
        // time.
        T_ASC_Association* association = nullptr;
        while (!m_stop)
        {
            // A timeout of 0 only looks whether a peer is waiting, so this check never holds up
            // the look at m_stop.
            if (association || ASC_associationWaiting(m_network, 0))
                PACSSubAssociationCallback(&m_session, m_network, &association);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // An association still open when the loop ends is aborted and freed here, on the thread
        // that served it and before the destructor drops the network.
        if (association)
        {
            ASC_abortAssociation(association);
            ASC_destroyAssociation(&association);
        }
    }

    TestSupport::BasicScratchFolder<fs::path> m_scratch{"ts-pacs-receiver"};
    PACSStoreSession m_session;
    PACSTest::ReservedPort m_reservation;
    uint16_t m_port = 0;
    T_ASC_Network* m_network = nullptr;
    bool m_ready = false;
    // Written by the test's thread and read by the serving thread, hence atomic.
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// A storage peer: one association with CT storage and verification, explicit little endian.
class Peer
{
public:
    // `storage`: propose CT storage and verification; otherwise only a search class no receiver serves.
    Peer(uint16_t port, const char* calling, const char* called, bool storage = true)
    {
        if (ASC_initializeNetwork(NET_REQUESTOR, 0, 10, &m_network).bad())
            return;
        T_ASC_Parameters* parameters = nullptr;
        ASC_createAssociationParameters(&parameters, ASC_DEFAULTMAXPDU);
        ASC_setAPTitles(parameters, calling, called, nullptr);
        const std::string address = "127.0.0.1:" + std::to_string(port);
        ASC_setPresentationAddresses(parameters, "localhost", address.c_str());
        const char* syntaxes[] = {UID_LittleEndianExplicitTransferSyntax};
        if (storage)
        {
            // Presentation context IDs must be odd. Store() sends on context 1, so CT storage has
            // to keep that ID.
            ASC_addPresentationContext(parameters, 1, UID_CTImageStorage, syntaxes, 1);
            ASC_addPresentationContext(parameters, 3, UID_VerificationSOPClass, syntaxes, 1);
        }
        else
        {
            ASC_addPresentationContext(parameters, 1, UID_FINDStudyRootQueryRetrieveInformationModel, syntaxes, 1);
        }
        // Succeeds even when the acceptor takes none of the proposed contexts, so Accepted() can
        // be true while AcceptedContexts() is 0.
        m_condition = ASC_requestAssociation(m_network, parameters, &m_association);
        // An association owns its parameters, so destroying it frees both. The parameters are
        // freed by themselves only when no association was made; doing both would free them twice.
        // Either way m_association ends up null, which is what Accepted() tests.
        if (m_condition.bad() && m_association)
            ASC_destroyAssociation(&m_association);
        else if (m_condition.bad())
            ASC_destroyAssociationParameters(&parameters);
    }
    ~Peer()
    {
        if (m_association)
        {
            // Release tells the other side that the association ends in order; destroying it
            // afterwards closes and frees it. The network goes last because the association runs
            // on it.
            ASC_releaseAssociation(m_association);
            ASC_destroyAssociation(&m_association);
        }
        if (m_network)
            ASC_dropNetwork(&m_network);
    }
    bool Accepted() const { return m_association != nullptr; }
    int AcceptedContexts() const { return m_association ? ASC_countAcceptedPresentationContexts(m_association->params) : 0; }
    const OFCondition& Condition() const { return m_condition; }

    // The status of the echo, or -1 when it failed.
    int Echo()
    {
        // Needs an accepted association, since m_association is used unchecked; the tests assert
        // Accepted() first.
        DIC_US status = 0;
        DcmDataset* detail = nullptr;
        const OFCondition sent = DIMSE_echoUser(m_association, m_association->nextMsgID++, DIMSE_BLOCKING, 0,
                                                &status, &detail);
        delete detail;
        // A DIMSE status is an unsigned 16-bit value, so -1 cannot be mistaken for one.
        return sent.good() ? int(status) : -1;
    }
    // Sends `data` as the instance `instance` of class `sopClass`; the response status, or -1.
    int Store(DcmDataset& data, const char* instance, const char* sopClass = UID_CTImageStorage)
    {
        T_DIMSE_C_StoreRQ request;
        // Clears the optional fields and their flags, so that only what is set below goes into the
        // request.
        std::memset(&request, 0, sizeof(request));
        request.MessageID = m_association->nextMsgID++;
        OFStandard::strlcpy(request.AffectedSOPClassUID, sopClass, sizeof(request.AffectedSOPClassUID));
        // This UID travels in the command, apart from the one inside `data`. The two are not
        // compared here, which lets a test send a request and a data set that disagree.
        OFStandard::strlcpy(request.AffectedSOPInstanceUID, instance, sizeof(request.AffectedSOPInstanceUID));
        request.DataSetType = DIMSE_DATASET_PRESENT;
        request.Priority = DIMSE_PRIORITY_MEDIUM;
        T_DIMSE_C_StoreRSP response;
        std::memset(&response, 0, sizeof(response));
        DcmDataset* detail = nullptr;
        // Blocks until the response arrives, so a test that looks at the folder afterwards looks
        // after the receiver has answered.
        const OFCondition sent = DIMSE_storeUser(m_association, 1, &request, nullptr, &data, nullptr, nullptr,
                                                 DIMSE_BLOCKING, 0, &response, &detail);
        delete detail;
        return sent.good() ? int(response.DimseStatus) : -1;
    }

private:
    T_ASC_Network* m_network = nullptr;
    T_ASC_Association* m_association = nullptr;
    OFCondition m_condition;
};

// A 2 x 2 CT slice; without SOP Instance UID when `instance` is empty.
DcmDataset Slice(const std::string& instance, Uint16 value = 7)
{
    DcmDataset data;
    data.putAndInsertString(DCM_SOPClassUID, UID_CTImageStorage);
    if (!instance.empty())
        data.putAndInsertString(DCM_SOPInstanceUID, instance.c_str());
    data.putAndInsertString(DCM_PatientName, "Doe^Jane");
    data.putAndInsertUint16(DCM_Rows, 2);
    data.putAndInsertUint16(DCM_Columns, 2);
    data.putAndInsertUint16(DCM_BitsAllocated, 16);
    data.putAndInsertUint16(DCM_BitsStored, 16);
    // The highest bit counted from 0, so 16 stored bits give 15.
    data.putAndInsertUint16(DCM_HighBit, 15);
    data.putAndInsertUint16(DCM_SamplesPerPixel, 1);
    data.putAndInsertUint16(DCM_PixelRepresentation, 0);
    data.putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    // Rows x Columns = 4 samples, all alike, so that one pixel is enough to tell which of two
    // slices a file holds.
    const Uint16 pixels[4] = {value, value, value, value};
    data.putAndInsertUint16Array(DCM_PixelData, pixels, 4);
    return data;
}

// GoogleTest builds a new fixture for each test, so every test starts with its own receiver, port
// and empty folder.
class DICOMStoreReceiverTest : public testing::Test
{
protected:
    // A fatal failure here keeps the test body from running against a receiver that does not
    // listen.
    void SetUp() override { ASSERT_TRUE(m_receiver.Ready()); }
    Receiver m_receiver;
};

TEST_F(DICOMStoreReceiverTest, AnEchoIsAnsweredAndWritesNothing)
{
    Peer peer(m_receiver.Port(), k_receiverPeerAE, k_receiverOwnAE);
    ASSERT_TRUE(peer.Accepted()) << peer.Condition().text();
    EXPECT_EQ(peer.Echo(), STATUS_Success);
    EXPECT_TRUE(m_receiver.Files().empty());
}

TEST_F(DICOMStoreReceiverTest, AnAssociationWithoutStorageIsAcknowledgedWithNoContexts)
{
    // Started before the peer connects, so that the awaited line cannot be logged before capturing
    // begins.
    TestSupport::LogCapture log;
    Peer peer(m_receiver.Port(), k_receiverPeerAE, k_receiverOwnAE, false);
    ASSERT_TRUE(peer.Accepted()) << peer.Condition().text();
    EXPECT_EQ(peer.AcceptedContexts(), 0);
    // The receiver says so after its answer has gone out.
    const std::string line = "    (but no valid presentation contexts)";
    // Polls for at most 500 x 10 ms, about 5 seconds, and stops as soon as the line is there.
    for (int i = 0; i < 500 && log.Text().find(line) == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_NE(log.Text().find(line), std::string::npos) << log.Text();
}

TEST_F(DICOMStoreReceiverTest, InstancesAreAnsweredAndWrittenOrRefusedByWhatTheyCarry)
{
    const struct
    {
        const char* what;
        std::string dataSetUID;
        std::string requestUID;
        int status;
        std::set<std::string> files;
    } cases[] = {
        {"an instance", "1.2.3.4", "1.2.3.4", STATUS_Success, {"CT.1.2.3.4"}},
        // The data set lacks its UID: written, then answered "cannot understand".
        {"no SOP Instance UID", "", "1.2.3.5", STATUS_STORE_Error_CannotUnderstand, {"CT.1.2.3.5"}},
        {"another UID in the data set", "1.2.3.7", "1.2.3.6", STATUS_STORE_Error_DataSetDoesNotMatchSOPClass,
         {"CT.1.2.3.6"}},
        // A UID that would lead out of the folder is never turned into a path.
        {"a path for a UID", "../../escaped", "../../escaped", STATUS_STORE_Error_CannotUnderstand, {}},
        {"a name for a UID", "evil", "evil", STATUS_STORE_Error_CannotUnderstand, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A receiver for each case instead of the fixture's, so that files written by an earlier
        // case do not show up in the comparison.
        Receiver receiver;
        ASSERT_TRUE(receiver.Ready());
        Peer peer(receiver.Port(), k_receiverPeerAE, k_receiverOwnAE);
        ASSERT_TRUE(peer.Accepted()) << peer.Condition().text();
        DcmDataset data = Slice(c.dataSetUID);
        EXPECT_EQ(peer.Store(data, c.requestUID.c_str()), c.status);
        EXPECT_EQ(receiver.Files(), c.files);
        // Taken from TempDCM, "../../escaped" leads to the folder that holds the scratch folder.
        // The next check covers one level less, the scratch folder itself.
        EXPECT_FALSE(fs::exists(fs::path(receiver.Outside()).parent_path() / "escaped"));
        EXPECT_FALSE(fs::exists(fs::path(receiver.Outside()) / "escaped"));
    }
}

TEST_F(DICOMStoreReceiverTest, ARepeatedInstanceOverwritesTheFirstWithAWarning)
{
    Peer peer(m_receiver.Port(), k_receiverPeerAE, k_receiverOwnAE);
    ASSERT_TRUE(peer.Accepted());
    TestSupport::LogCapture log;
    // Same UID but different pixel values, 7 and then 9, so the content of the file shows which of
    // the two was kept.
    DcmDataset first = Slice("1.2.3.4", 7);
    DcmDataset second = Slice("1.2.3.4", 9);
    ASSERT_EQ(peer.Store(first, "1.2.3.4"), STATUS_Success);
    ASSERT_EQ(peer.Store(second, "1.2.3.4"), STATUS_Success);
    const std::string path = m_receiver.Folder() + "/CT.1.2.3.4";
    EXPECT_NE(log.Text().find("DICOM file already exists, overwriting: " + path), std::string::npos) << log.Text();
    EXPECT_EQ(m_receiver.Files(), std::set<std::string>{"CT.1.2.3.4"});
    DcmFileFormat file;
    ASSERT_TRUE(file.loadFile(path.c_str()).good());
    // Points into the data set owned by `file`, so it is valid only while `file` lives.
    const Uint16* pixels = nullptr;
    ASSERT_TRUE(file.getDataset()->findAndGetUint16Array(DCM_PixelData, pixels).good());
    EXPECT_EQ(pixels[0], 9);
    // The file's meta header is expected to name the sender. The peer called with
    // k_receiverPeerAE, which is also the session's peerAETitle, so the check does not tell these
    // two sources apart.
    OFString source;
    file.getMetaInfo()->findAndGetOFString(DCM_SourceApplicationEntityTitle, source);
    EXPECT_EQ(std::string(source.c_str()), k_receiverPeerAE);
}

TEST_F(DICOMStoreReceiverTest, OnlyTheServerRetrievedFromMayDeliverAndOnlyToUs)
{
    // Each refused case changes just one title from the accepted one, so the calling and the
    // called title are each shown to matter by themselves.
    const struct
    {
        const char* calling;
        const char* called;
        bool accepted;
    } cases[] = {
        {k_receiverPeerAE, k_receiverOwnAE, true},
        {"INTRUDER", k_receiverOwnAE, false},
        {k_receiverPeerAE, "SOMEONEELSE", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.calling) + " -> " + c.called);
        // All cases share the fixture's receiver. The peer goes at the end of each round, which
        // ends its association before the next one asks.
        Peer peer(m_receiver.Port(), c.calling, c.called);
        EXPECT_EQ(peer.Accepted(), c.accepted) << peer.Condition().text();
        if (!c.accepted)
        {
            // Tells a deliberate rejection from a connection that failed for another reason, which
            // would also leave Accepted() false.
            EXPECT_TRUE(peer.Condition() == DUL_ASSOCIATIONREJECTED) << peer.Condition().text();
        }
    }
    EXPECT_TRUE(m_receiver.Files().empty());
}
} // namespace
