#pragma once
#include <string>
#include <vector>

// The argument list of a child process: owns its words and hands out the null-terminated array
// that posix_spawn and exec take. Neither copied nor moved, since the array points into the words.
class ArgumentVector
{
public:
    explicit ArgumentVector (std::vector<std::string> words) : owned (std::move (words))
    {
        for (auto& word : owned)
            pointers.push_back (word.data());
        pointers.push_back (nullptr);
    }

    ArgumentVector (const ArgumentVector&) = delete;
    ArgumentVector& operator= (const ArgumentVector&) = delete;

    char* const* get() const    { return pointers.data(); }
    const char* program() const { return owned.empty() ? "" : owned.front().c_str(); }

private:
    std::vector<std::string> owned;
    std::vector<char*> pointers;
};
