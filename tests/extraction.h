// A test that runs the command in a fresh extraction directory, beside a
// directory that must stay untouched.
#pragma once

#include "runcommand.h"
#include "scratch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

using tree = std::map<std::string, std::string>;

class extraction : public ::testing::Test {
protected:
    scratchdirectory scratch;
    std::filesystem::path work = scratch.path() / "work"; // the extraction directory
    std::filesystem::path outside = scratch.path() / "outside"; // must stay untouched
    std::filesystem::path archive = scratch.path() / "a.qvr";

    void SetUp() override { fresh(); }

    // Empties the extraction directory and restores the untouched one.
    void fresh()
    {
        std::filesystem::remove_all(work);
        std::filesystem::remove_all(outside);
        std::filesystem::create_directory(work);
        std::filesystem::create_directory(outside);
        writefile(outside / "keep", "keep");
    }

    // Writes the archive and extracts it in the extraction directory.
    runresult extract(const std::string& bytes, runoptions options = {})
    {
        writefile(archive, bytes);
        options.cwd = work;
        return runkolvatra({archive.string()}, options);
    }

    // The same with the archive fed through a pipe as /dev/stdin.
    runresult extractfrompipe(const std::string& bytes, runoptions options = {})
    {
        options.cwd = work;
        options.pipestdin = true;
        options.stdindata = bytes;
        return runkolvatra({"/dev/stdin"}, options);
    }

    void expectoutsideuntouched() { EXPECT_EQ(snapshot(outside), (tree{{"keep", "keep"}})); }
};
