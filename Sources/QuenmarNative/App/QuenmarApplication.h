#pragma once

namespace quenmar {

// The program entry: takes the profile (one instance per profile), imports the earlier
// product's profile once, then runs the application around its delegate.
struct QuenmarApplication
{
    static int main(int argc, char **argv);
};

} // namespace quenmar
