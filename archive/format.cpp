#include "archive/format.h"

std::vector<std::string> namecomponents(const std::string& name)
{
    std::vector<std::string> components;
    std::string::size_type start = 0;
    for (;;) {
        const std::string::size_type slash = name.find('/', start);
        components.push_back(name.substr(start, slash - start));
        if (slash == std::string::npos)
            return components;
        start = slash + 1;
    }
}

std::string withouttrailingslashes(const std::string& name)
{
    const std::string::size_type end = name.find_last_not_of('/');
    return end == std::string::npos ? name : name.substr(0, end + 1);
}

bool namesnofile(const std::string& name)
{
    const std::string last = namecomponents(name).back();
    return last.empty() || last == ".";
}

bool leavesdirectory(const std::string& name)
{
    if (!name.empty() && name.front() == '/')
        return true;
    for (const std::string& component : namecomponents(name))
        if (component == "..")
            return true;
    return false;
}
