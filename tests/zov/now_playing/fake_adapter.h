#pragma once
// An adapter folder whose perl script plays a part the test writes: the lines its
// "stream" prints, what it writes to standard error and its exit status, the reply of
// "get", a hang or a stream that stays open (or stops reading its standard input), and a
// record of every call it received.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/temp_folder.h"

namespace zov::testing {

class FakeAdapter {
public:
    FakeAdapter() {
        std::filesystem::create_directories(framework());
        std::filesystem::create_directories(root() / "Resources");
        for (auto dir : {root(), root() / "Resources", root() / "Frameworks", framework()}) ::chmod(dir.c_str(), 0755);
        write(script(), R"PL(use strict; use warnings;
my ($fw, @args) = @ARGV;
sub slurp { my $f = "$fw/$_[0]"; return undef unless -e $f; local $/; open my $h, '<', $f or die; my $t = <$h>; close $h; return $t; }
open my $calls, '>>', "$fw/calls.txt" or die; print $calls join(' ', @args), "\n"; close $calls;
$| = 1;
sleep 1000 if -e "$fw/hang";
my $e = slurp('stderr.txt'); print STDERR $e if defined $e;
if ($args[0] eq 'stream') { close STDIN if -e "$fw/deaf"; my $t = slurp('stream.txt'); print $t if defined $t; sleep 1000 if -e "$fw/linger"; }
elsif ($args[0] eq 'get') { my $t = slurp('get.json'); print $t if defined $t; }
my $code = slurp('exit'); exit(defined $code ? $code + 0 : 0);
)PL");
    }

    std::filesystem::path root() const { return dir_.path(); }
    std::filesystem::path script() const { return root() / "Resources/mediaremote-adapter.pl"; }
    std::filesystem::path framework() const { return root() / "Frameworks/MediaRemoteAdapter.framework"; }

    void stream(const std::string& text) const { write(framework() / "stream.txt", text); }
    void get_reply(const std::string& text) const { write(framework() / "get.json", text); }
    void errors(const std::string& text) const { write(framework() / "stderr.txt", text); }
    void exit_with(int code) const { write(framework() / "exit", std::to_string(code)); }
    // The stream stays open after its lines until the adapter is stopped.
    void linger() const { write(framework() / "linger", ""); }
    // The stream stops reading what korveld tells it on its standard input.
    void deaf() const { write(framework() / "deaf", ""); }
    void hang(bool on) const {
        if (on) write(framework() / "hang", "");
        else std::filesystem::remove(framework() / "hang");
    }
    // Every call's arguments after the framework, one line each.
    std::string calls() const {
        std::ifstream in(framework() / "calls.txt");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    static void write(const std::filesystem::path& path, const std::string& text) {
        std::ofstream(path, std::ios::trunc) << text;
        ::chmod(path.c_str(), 0644);
    }

private:
    TempFolder dir_;
};

}  // namespace zov::testing
