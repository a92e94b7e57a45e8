/*
 * Keeps one replaceable callback for each kind of dialog behind a shared mutex. A request copies
 * its callback under the lock and calls the copy after releasing it, so a dialog that stays open
 * holds up no other thread, and a callback may itself install a hook without a deadlock.
 */
#include "core/helpers/dialog_hooks.h"

#include <mutex>

namespace varkon::core {
namespace {
std::mutex g_hookMutex;
InformationHook g_information;
PasswordHook g_password;
QuestionHook g_question;
}  // namespace

void SetInformationHook(InformationHook hook) {
    std::lock_guard<std::mutex> g(g_hookMutex);
    g_information = std::move(hook);
}

void SetPasswordHook(PasswordHook hook) {
    std::lock_guard<std::mutex> g(g_hookMutex);
    g_password = std::move(hook);
}

void SetQuestionHook(QuestionHook hook) {
    std::lock_guard<std::mutex> g(g_hookMutex);
    g_question = std::move(hook);
}

bool AskQuestion(const std::string& caption, const std::string& text) {
    QuestionHook h;
    {
        std::lock_guard<std::mutex> g(g_hookMutex);
        h = g_question;
    }
    return h && h(caption, text);
}

void ShowInformation(const std::string& text) {
    InformationHook h;
    {
        std::lock_guard<std::mutex> g(g_hookMutex);
        h = g_information;
    }
    if (h) h(text);
}

bool PasswordQuery(const std::string& caption, const std::string& prompt, std::string& value) {
    PasswordHook h;
    {
        std::lock_guard<std::mutex> g(g_hookMutex);
        h = g_password;
    }
    if (!h) return false;
    // The hook works on a copy, so text typed before a cancel does not reach the caller's value.
    std::string typed = value;
    if (!h(caption, prompt, typed)) return false;
    value = typed;
    return true;
}

}  // namespace varkon::core
