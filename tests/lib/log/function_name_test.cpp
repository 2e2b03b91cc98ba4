/*
 * Checks qualified_function_name, which cuts a __PRETTY_FUNCTION__-style signature down to the
 * bare qualified name a log header shows. One table of written signatures and their expected names
 * drives two tests: one compares each cut, and the other feeds each cut back in and requires it to
 * come out unchanged. A null pointer must give an empty string. The probe template in probe_ns
 * adds signatures written by the compiler itself, so the expectations also hold for the compiler's
 * real spelling and not only for the table's.
 */
#include "log/function_name.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One table row: pretty is the signature passed in, and expected is the name the cut must return.
struct name_case {
    const char* pretty;
    const char* expected;
};

// Both table tests share this table, so each expected value must also be a fixed point, for
// example "ns::fn::<lambda>" stays "ns::fn::<lambda>".
const name_case k_cases[] = {
    // Plain qualified names come back unchanged.
    {"wyxcppbase::wyxstring::format", "wyxcppbase::wyxstring::format"},
    {"main", "main"},
    {"ns::fn<int>", "ns::fn<int>"},
    {"", ""},
    // Return types, storage and parameters go.
    {"int wyxcppbase::wyxstring::format(std::string&, const char*, ...)",
     "wyxcppbase::wyxstring::format"},
    {"static int wyxcppbase::wyxlog::module_path(std::string&)",
     "wyxcppbase::wyxlog::module_path"},
    {"virtual void wyxcppnet::wyxmd::process(wyxcppnet::wyxsession*)",
     "wyxcppnet::wyxmd::process"},
    {"std::map<std::__cxx11::basic_string<char>, int> ns::table()", "ns::table"},
    {"int main()", "main"},
    {"void (* ns::handler(int))(int)", "ns::handler"},
    // cv and ref qualifiers after the parameters.
    {"int ns::cls::get() const", "ns::cls::get"},
    {"int ns::cls::get() const volatile &&", "ns::cls::get"},
    {"void ns::cls::run() noexcept", "ns::cls::run"},
    // Constructors, destructors.
    {"ns::cls::cls(int)", "ns::cls::cls"},
    {"ns::cls::~cls()", "ns::cls::~cls"},
    // Templates: the arguments GCC appends go, the class's own stay.
    {"void ns::box<T>::put(T) [with T = std::vector<int>]", "ns::box<T>::put"},
    {"T ns::pick(T, T) [with T = int]", "ns::pick"},
    // Operators, whose symbols look like brackets.
    {"bool ns::cls::operator()(int) const", "ns::cls::operator()"},
    {"ns::cls::operator()", "ns::cls::operator()"},
    {"bool ns::operator<(const ns::cls&, const ns::cls&)", "ns::operator<"},
    {"std::ostream& ns::operator<<(std::ostream&, const ns::cls&)", "ns::operator<<"},
    {"bool ns::operator>(const ns::cls&, const ns::cls&)", "ns::operator>"},
    {"ns::cls::operator bool() const", "ns::cls::operator bool"},
    {"ns::cls& ns::cls::operator=(const ns::cls&)", "ns::cls::operator="},
    // Anonymous namespaces of GCC and Clang.
    {"void {anonymous}::helper(int)", "{anonymous}::helper"},
    {"void (anonymous namespace)::helper(int)", "(anonymous namespace)::helper"},
    // Lambdas name the function they are in.
    {"ns::fn()::<lambda(int)>", "ns::fn::<lambda>"},
    {"wyxcppnet::wyxmd::_worker_thread()::<lambda()>::<lambda(int)>",
     "wyxcppnet::wyxmd::_worker_thread::<lambda>::<lambda>"},
    {"ns::fn(int)::<lambda(auto:1)> [with auto:1 = int]", "ns::fn::<lambda>"},
    {"ns::fn::<lambda>", "ns::fn::<lambda>"},
};

TEST(qualified_function_name, cuts_pretty_signatures) {
    // Streaming c.pretty names the failing row, because every row is checked inside this one test.
    for (const name_case& c : k_cases)
        EXPECT_EQ(wyxcppbase::qualified_function_name(c.pretty), c.expected) << c.pretty;
}

TEST(qualified_function_name, is_idempotent) {
    for (const name_case& c : k_cases) {
        // The first cut's result becomes the second call's input; its c_str() stays valid while
        // once lives.
        std::string once = wyxcppbase::qualified_function_name(c.pretty);
        EXPECT_EQ(wyxcppbase::qualified_function_name(once.c_str()), once) << c.pretty;
    }
}

TEST(qualified_function_name, null_gives_empty) {
    // Compared with an empty std::string, so a null input must give a string of length zero.
    EXPECT_EQ(wyxcppbase::qualified_function_name(nullptr), "");
}

}  // namespace

// Real signatures from the compiler, beside the table's written ones.
namespace probe_ns {

// A template, so GCC appends "[with T = int]" to member signatures; the cut must drop that part
// and keep holder<T>.
template <typename T>
struct holder {
    std::string member(T) const { return __PRETTY_FUNCTION__; }
    std::string operator()(int) { return __PRETTY_FUNCTION__; }
    static std::string lambda() {
        // The lambda's signature names the static member that holds it, and the expectation keeps
        // holder<int> as the compiler writes it there.
        return [](int) { return std::string(__PRETTY_FUNCTION__); }(0);
    }
};

}  // namespace probe_ns

namespace {

TEST(qualified_function_name, cuts_compiler_signatures) {
    // Instantiated with int to match the "[with T = int]" suffix that the member signatures carry.
    probe_ns::holder<int> holder;
    EXPECT_EQ(wyxcppbase::qualified_function_name(holder.member(1).c_str()),
              "probe_ns::holder<T>::member");
    EXPECT_EQ(wyxcppbase::qualified_function_name(holder(1).c_str()),
              "probe_ns::holder<T>::operator()");
    // The lambda's parameter list and the enclosing member's "()" both go, leaving "::<lambda>"
    // after the member name.
    EXPECT_EQ(wyxcppbase::qualified_function_name(probe_ns::holder<int>::lambda().c_str()),
              "probe_ns::holder<int>::lambda::<lambda>");
}

}  // namespace
