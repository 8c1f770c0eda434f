// Upload of a 1 GB project file to s3rver on 127.0.0.1 (npm, in the build folder: scripts/test.sh installs it):
// the storage handler's upload (queued, then driven frame by frame as the application does) beside boto3's
// upload_file of the same file to the same server (its default transfer configuration: 8 MiB parts, ten at a
// time; timed inside Python, around the call alone). Both send the same file; each side's repetitions replace
// its own key, so the server's disk holds two copies at most. Printed: the ratio engine / boto3 of the times, the
// cores this process may use and the load averages.
//
//   taskset -c 2,3,4,5 build/bench/S3UploadBench --benchmark_repetitions=3

#include <sched.h>

#include <cstdio>
#include <fstream>
#include <random>

#include <benchmark/benchmark.h>
#include <boost/filesystem.hpp>

#include "Online/AWS/AwsTestKit.h"
#include "Online/AWS/S3Handler.h"
#include "BenchSupport.h"
#include "Framework/ConfigSettings/ConfigManager.h"

namespace
{
namespace fs = boost::filesystem;

constexpr const char* k_bucket = "tessaly-bench";
constexpr uint64_t k_fileBytes = uint64_t(1) << 30;

struct Setup
{
    Setup()
    {
        BenchSupport::UsePrivateHome("S3UploadBench");
        scratch = fs::path(std::getenv("HOME"));
        server = std::make_unique<AwsTest::S3rver>(scratch / "store", k_bucket);
        user = std::make_unique<AwsTest::SignedInUser>();
        const AwsTest::KeySet keys{"S3RVER", "S3RVER", "", "arn:aws:iam::1:role/bench:user-1"};
        signedIn = server->Port() > 0 && user->LogIn(keys, keys, keys, keys);
        ConfigManager::SetStringVariable("s3Endpoint", server->Url());
        ConfigManager::SetStringVariable("s3Bucket", k_bucket);
        ConfigManager::SetBoolVariable("awsLoopbackHttp", true);
        ConfigManager::SetIntVariable("awsStallSeconds", 60);
        ConfigManager::SetIntVariable("awsRequestSeconds", 600);
        // A project file's bytes do not compress: random 1 MiB blocks.
        file = scratch / "project.tsp";
        std::ofstream out(file.string(), std::ios::binary);
        std::mt19937_64 random(7);
        std::vector<uint64_t> block((1 << 20) / 8);
        for (uint64_t written = 0; written < k_fileBytes; written += 1 << 20)
        {
            for (uint64_t& word : block)
                word = random();
            out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(block.size() * 8));
        }
    }
    ~Setup()
    {
        user.reset();
        server.reset();
        boost::system::error_code error;
        fs::remove_all(scratch, error);
    }

    fs::path scratch;
    fs::path file;
    std::unique_ptr<AwsTest::S3rver> server;
    std::unique_ptr<AwsTest::SignedInUser> user;
    bool signedIn = false;
};

Setup& Shared()
{
    static Setup setup;
    return setup;
}

void BM_HandlerUpload(benchmark::State& state)
{
    Setup& setup = Shared();
    if (!setup.signedIn)
    {
        state.SkipWithError("s3rver did not start (scripts/test.sh installs it) or the login failed");
        return;
    }
    S3Handler handler(&setup.user->users);
    handler.SetCredentials();
    for (auto _ : state)
    {
        AwsTest::WaitingCallback completed;
        const double seconds = BenchSupport::Seconds([&] {
            handler.AddUploadTask(setup.file, "user-1/project.tsp", nullptr, &completed);
            while (!completed.WaitFor(1, 1))
                handler.Update();
        });
        if (completed.Calls() != std::vector<std::string>{"void"})
        {
            state.SkipWithError("the upload failed");
            break;
        }
        state.SetIterationTime(seconds);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * k_fileBytes));
}

void BM_Boto3Upload(benchmark::State& state)
{
    Setup& setup = Shared();
    if (!setup.signedIn)
    {
        state.SkipWithError("s3rver did not start");
        return;
    }
    const std::string command =
        "/usr/bin/python3 -c \"import sys, time, boto3\n"
        "c = boto3.client('s3', endpoint_url=sys.argv[1], region_name='us-east-1', aws_access_key_id='S3RVER', "
        "aws_secret_access_key='S3RVER')\n"
        "t = time.monotonic(); c.upload_file(sys.argv[2], sys.argv[3], 'user-1/project-boto3.tsp')\n"
        "print(time.monotonic() - t)\" " +
        setup.server->Url() + " " + setup.file.string() + " " + k_bucket;
    for (auto _ : state)
    {
        FILE* pipe = ::popen(command.c_str(), "r");
        double seconds = -1.0;
        if (pipe == nullptr || std::fscanf(pipe, "%lf", &seconds) != 1)
            seconds = -1.0;
        if (pipe != nullptr)
            ::pclose(pipe);
        if (seconds <= 0.0)
        {
            state.SkipWithError("python3-boto3 is needed (scripts/packages.txt)");
            break;
        }
        state.SetIterationTime(seconds);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * k_fileBytes));
}

BENCHMARK(BM_HandlerUpload)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Boto3Upload)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
}

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    BenchSupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    cpu_set_t cores;
    CPU_ZERO(&cores);
    ::sched_getaffinity(0, sizeof(cores), &cores);
    reporter.PrintMedianRatio("BM_HandlerUpload/iterations:1/manual_time", "BM_Boto3Upload/iterations:1/manual_time");
    reporter.PrintRatio("BM_HandlerUpload/iterations:1/manual_time", "BM_Boto3Upload/iterations:1/manual_time");
    std::printf("cores %d, load %s\n", CPU_COUNT(&cores), BenchSupport::LoadText().c_str());
    benchmark::Shutdown();
    return 0;
}
