#pragma once

// Runs the real torvane binary in a pseudo-terminal against the simulated
// iLO, in process, over real TLS.

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "sim/sim_server.hpp"
#include "support/pty_process.hpp"
#include "support/scratch_dir.hpp"

namespace e2e {

using testing_support::Exit;
using testing_support::PtyProcess;
using json = nlohmann::ordered_json;

inline const std::string password = "e2e-Secret-pw";
inline const std::string header = "Current Boot Settings:\n";
inline const std::string terminated = "\nTerminated by user\n\x1b[?25h";
inline const std::string in_doubt =
    "torvane: the change was sent before the run was stopped and may have been carried out; "
    "check the iLO before repeating it\n";
inline const std::string unanswered =
    "torvane: the change was sent but its answer did not arrive whole, so it may have been carried out; "
    "check the iLO before repeating it\n";

// The one document that --json writes on a failure, as a line; `completed`,
// the action's own document when only the logout failed after it, whose
// change, if any, the iLO accepted (no other failure here follows one).
inline std::string error_document(const std::string& kind, const std::string& stage, const std::string& message,
                                  bool change_sent, const json& completed = nullptr) {
    const bool accepted = change_sent && !completed.is_null();
    json document = {{"error",
                      {{"kind", kind},
                       {"stage", stage},
                       {"message", message},
                       {"change_sent", change_sent},
                       {"change_accepted", accepted}}}};
    if (!completed.is_null()) document["completed"] = completed;
    return document.dump() + "\n";
}

// The dialogs' own texts, as the operator reads them.
inline const std::string menu = "Choose an action:";
inline const std::string device_dialog = "Choose a boot device:";
inline const std::string mode_dialog = "Persistant";
inline const std::string launcher_prompt = "Press Enter to continue...";
inline const std::string trust_question = "Trust this iLO from now on? [y/N]";

// Keys as a terminal sends them.
inline const std::string enter = "\r";
inline const std::string escape = "\x1b";
inline const std::string down = "j";

// The pin of one of the test certificates, as ILO_PINNED_KEY takes it.
inline std::string pin_of(const std::string& cert) {
    std::ifstream in(std::string(CERT_DIR) + "/" + cert + ".pin");
    std::string pin;
    std::getline(in, pin);
    return pin;
}

inline std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A simulator fault with one of its flags (stall, drop, huge ...) set.
inline ilosim::Fault fault_with(bool ilosim::Fault::*flag) {
    ilosim::Fault fault;
    fault.*flag = true;
    return fault;
}

class Torvane : public ::testing::Test {
protected:
    // Starts a simulator in place of the one before (whose session keys
    // TearDown still looks for). `cert`: which of the test certificates it
    // presents.
    ilosim::Server& start_sim(ilosim::Config config = {}, const std::string& cert = "server",
                              const std::string& sim_password = password) {
        keep_session_keys();
        config.cert_file = std::string(CERT_DIR) + "/" + cert + ".pem";
        config.key_file = std::string(CERT_DIR) + "/" + cert + ".key";
        config.password = sim_password;
        sim_ = std::make_unique<ilosim::Server>(std::move(config));
        return *sim_;
    }

    static ilosim::Config fixture(const std::string& name) {
        ilosim::Config config;
        config.boot_devices = ilosim::load_boot_devices(std::string(FIXTURE_DIR) + "/" + name + ".json");
        return config;
    }

    // A run against the simulator, which must have been started: ILO_URL names it.
    PtyProcess::Setup setup(std::vector<std::string> args) const {
        PtyProcess::Setup setup = setup_without_ilo_url(std::move(args));
        if (sim_) {
            setup.env["ILO_URL"] = "https://127.0.0.1:" + std::to_string(sim_->port());
        } else {
            ADD_FAILURE() << "setup() before start_sim(): a run that is to have no ILO_URL says so with "
                             "setup_without_ilo_url()";
        }
        return setup;
    }

    // As setup(), without a controlling terminal (standard input /dev/null).
    PtyProcess::Setup no_terminal(std::vector<std::string> args) const {
        PtyProcess::Setup detached = setup(std::move(args));
        detached.terminal = false;
        return detached;
    }

    // For a run that needs no simulator: every setting but ILO_URL. The
    // environment is the run's whole environment: nothing of the caller's
    // reaches it, and its HOME is the test's own scratch home.
    PtyProcess::Setup setup_without_ilo_url(std::vector<std::string> args) const {
        PtyProcess::Setup setup;
        setup.args = std::move(args);
        setup.env = {{"TERM", "xterm"},          {"LANG", "C.UTF-8"},
                     {"PATH", "/usr/bin:/bin"},  {"HOME", home_.path().string()},
                     {"ILO_PASSWORD", password}, {"ILO_CA_FILE", std::string(CERT_DIR) + "/ca.pem"}};
        return setup;
    }

    // The fixture keeps every run, so that TearDown can look at its output.
    PtyProcess& run_with(const PtyProcess::Setup& setup) {
        runs_.push_back(std::make_unique<PtyProcess>(TORVANE_BINARY, setup));
        return *runs_.back();
    }
    PtyProcess& run(std::vector<std::string> args = {}) { return run_with(setup(std::move(args))); }

    int count(const std::string& exchange) const { return sim_->count(exchange); }

    // Waits for `dialog` (the action menu unless named) and takes its
    // preselection with Enter; false when it never showed.
    [[nodiscard]] static bool confirm(PtyProcess& torvane, const std::string& dialog = menu) {
        if (!torvane.expect_screen(dialog)) return false;
        torvane.type(enter);
        return true;
    }

    // Waits until the simulator has seen `exchange` (a stalled one is seen
    // as soon as it arrives, a delayed one once its answer is decided);
    // false after five seconds.
    bool await_exchange(const std::string& exchange) const {
        return await([&] { return count(exchange) > 0; });
    }
    // Waits until the simulator has completed a TLS handshake: the run's
    // first connection is up, its first request on its way.
    bool await_handshake() const {
        return await([&] { return sim_->handshakes() > 0; });
    }

    // What differs between two sets of terminal modes; "" when nothing does.
    static std::string modes_changed(const termios& after, const termios& before) {
        std::string changed;
        const auto flag = [&](const char* name, tcflag_t a, tcflag_t b) {
            if (a != b) changed += std::string(name) + " " + std::to_string(b) + "->" + std::to_string(a) + " ";
        };
        flag("iflag", after.c_iflag, before.c_iflag);
        flag("oflag", after.c_oflag, before.c_oflag);
        flag("cflag", after.c_cflag, before.c_cflag);
        flag("lflag", after.c_lflag, before.c_lflag);
        for (std::size_t i = 0; i < NCCS; ++i) {
            if (after.c_cc[i] != before.c_cc[i]) changed += "cc[" + std::to_string(i) + "] ";
        }
        return changed;
    }

    // Whatever a test did, no secret may show anywhere: neither the password
    // nor any session key or Redfish token that a simulator of the test handed out.
    void TearDown() override {
        keep_session_keys();
        for (const auto& process : runs_) {
            for (const std::string* text : {&process->out(), &process->err(), &process->screen()}) {
                EXPECT_EQ(text->find(password), std::string::npos) << "the password leaked";
                for (const std::string& key : session_keys_) {
                    EXPECT_EQ(text->find(key), std::string::npos) << "a session key leaked";
                }
            }
        }
    }

    std::unique_ptr<ilosim::Server> sim_;
    std::vector<std::unique_ptr<PtyProcess>> runs_;
    // The runs' HOME, removed with the test.
    const testing_support::ScratchDir home_;

private:
    // Whether `done` holds within five seconds.
    template <typename Done>
    static bool await(Done done) {
        for (int i = 0; i < 500 && !done(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return done();
    }

    // The current simulator's last key, every Redfish token it handed out,
    // and every key or token its runs sent back (each login hands out a new one).
    void keep_session_keys() {
        if (!sim_) return;
        std::vector<std::string> keys = sim_->redfish_tokens();
        keys.push_back(sim_->session_key());
        for (const ilosim::Exchange& exchange : sim_->exchanges()) {
            const json body = json::parse(exchange.body, nullptr, false);
            if (body.is_object() && body.contains("session_key") && body["session_key"].is_string()) {
                keys.push_back(body["session_key"].get<std::string>());
            }
            keys.push_back(exchange.auth_token);
        }
        for (const std::string& key : keys) {
            if (!key.empty() && std::find(session_keys_.begin(), session_keys_.end(), key) == session_keys_.end()) {
                session_keys_.push_back(key);
            }
        }
    }

    std::vector<std::string> session_keys_;
};

}  // namespace e2e
