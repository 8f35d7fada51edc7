// The job owner's session agent (corvix-session-agent) for tests whose popups go through the
// popup companion: it answers each window from a script and logs what it showed.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace lmtest {

namespace fs = std::filesystem;

// The job owner's session agent, its windows answered by code ("CODE ANSWER [AFTER_MS]", "*"
// for any, "stay" until closed); stopped however the test ends.
class SessionAgent {
public:
    SessionAgent(const fs::path& root, const std::string& script,
                 const std::string& program = AGENT_PROGRAM)
        : root_(root) {
        script_ = root / "popup-answers.txt";
        log_ = root / "popups.log";
        SetScript(script);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setenv("CORVIX_POPUP_ANSWERS", script_.c_str(), 1);
            ::setenv("CORVIX_POPUP_LOG", log_.c_str(), 1);
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            const std::string rootText = root.string();
            ::execl(program.c_str(), program.c_str(), "--root", rootText.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        const fs::path socket = root / "run" / "session" / (std::to_string(::getuid()) + ".sock");
        for (int i = 0; i < 1000 && !fs::exists(socket); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~SessionAgent() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    SessionAgent(const SessionAgent&) = delete;
    SessionAgent& operator=(const SessionAgent&) = delete;

    // Each window reads its answer when it opens.
    void SetScript(const std::string& script) { std::ofstream(script_) << script; }
    // Each window shown: printer, port, title id, text id, code, OEM flag, lock state.
    std::vector<std::vector<std::string>> Popups() const {
        std::vector<std::vector<std::string>> out;
        std::ifstream file(log_, std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        std::istringstream in(text.str());
        std::string line;
        while (std::getline(in, line)) {
            std::vector<std::string> words;
            std::istringstream w(line);
            std::string word;
            while (std::getline(w, word, '\t'))
                words.push_back(word);
            out.push_back(words);
        }
        return out;
    }
    bool Shown(const std::string& title, const std::string& text, const std::string& code) const {
        for (const auto& p : Popups())
            if (p.size() == 7 && p[2] == title && p[3] == text && p[4] == code)
                return true;
        return false;
    }

private:
    fs::path root_, script_, log_;
    pid_t pid_ = -1;
};

}  // namespace lmtest
