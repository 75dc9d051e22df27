// What a run converts: the one file of "IN OUT", or the files of a batch
// ("-o DIR FILE..."), where a folder stands for every image below it and
// its tree is mirrored below DIR. Two inputs that would write one output
// both fail, in every run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/convert_file.h"

namespace g2m {

// One of `count` near-equal parts of a batch's jobs (--shard K/N), for
// runs that share a batch out: `index` K counts from 1.
struct Shard {
    std::uint64_t index = 1;
    std::uint64_t count = 1;
};

// The jobs [first, last) of a batch a run converts.
struct JobRange {
    std::size_t first = 0;
    std::size_t last = 0;
};

struct PlanRequest {
    std::vector<std::string> inputs;  // IN OUT without outputDir
    std::string outputDir;            // empty: one file
    std::string namePattern = kDefaultNamePattern;
    bool formatGiven = false;
    tmwio::OutputFormat format = tmwio::OutputFormat::tiff;
    bool followLinks = false;  // descend into symbolic links to folders
};

struct Plan {
    std::vector<FileJob> jobs;
    // For each job, the index of another job with the same output, or
    // jobs.size() when it has its own.
    std::vector<std::size_t> sharesOutputWith;
    // Files and links below the input folders that were left alone (not an
    // image, a special file, a link to a folder), for one closing note.
    std::vector<std::string> leftAlone;
    // Folders below the inputs that could not be read, each a failure.
    std::vector<std::string> unreadable;
    // The folders the outputs go to, for the stale temporaries' sweep.
    std::vector<std::string> outputFolders;
    // The jobs this run converts (all of them unless --shard narrows it).
    JobRange shard;
};

// False with a usage message in `error` when the command line cannot be
// carried out; a batch's unreadable inputs are jobs that will fail.
bool planRun(const PlanRequest& request, Plan& plan, std::string& error);

// Parses "K/N" (whole numbers, 1 <= K <= N); false with a message that
// names the fault in `error`.
bool parseShard(const std::string& text, Shard& shard, std::string& error);

// The jobs [first, last) of `shard` among `jobs` jobs in the batch's order:
// consecutive runs, the first jobs % N of them one job longer, so that the
// N shards together hold every job once and differ by at most one.
JobRange shardJobs(std::size_t jobs, const Shard& shard);

// The first bytes of a file: as many as the readers' format check and a
// PDF's header (which may stand anywhere in its first 1024 bytes) look at.
struct FileHead {
    std::uint8_t bytes[1024] = {};
    std::size_t size = 0;
};

// Reads the head of `path`; false when it cannot be opened, errno saying why.
bool readFileHead(const std::string& path, FileHead& head);

// Parses a page list of 1-based numbers and ranges ("3", "2-5", "1,4-6"),
// each beyond the one before it: false with a message that names the fault
// in `error` (a range backwards, an overlap, pages out of order, a page 0).
bool parsePageList(const std::string& text, PageSelection& pages, std::string& error);

// The 0-based pages of a document of `pageCount` pages that `selection`
// names (all of them for an empty selection); false with the message when
// it names a page beyond the last.
bool selectPages(const PageSelection& selection, int pageCount, std::vector<int>& pages, std::string& error);

// Open files a job may hold at once (its input, its output, a FIFO's or
// device's scratch file and target), and those the process keeps for
// itself (standard streams, the PDF module, system files).
inline constexpr unsigned kFilesPerJob = 4;
inline constexpr unsigned kFilesOfTheProcess = 16;

// The number of jobs, at most `wanted`, whose files fit the limit of open
// files. The soft limit is first raised to the hard one; when the jobs
// must still be fewer, `note` says so (empty otherwise).
unsigned jobsWithinOpenFiles(unsigned wanted, std::string& note);

}  // namespace g2m
