#!/bin/sh
# check_level_symbols.sh <objdump> <level> <objects> <all level objects>
#
# The objects of one processor level (1 to 4; <objects> is a CMake list, ';'
# between the files) may define global code only inside their level's
# namespace prim_l<level>: an inline function or template copy defined outside
# it is a weak symbol the linker may pick over the base-level copy, and its
# wider instructions would then run on every processor. Writable data is refused
# as well: each level would get its own copy of that state.
#
# Level code calls its own level's routines, never a dispatcher: an undefined
# reference to an extern "C" name that has an implementation in prim_l<level>
# (in any of <all level objects>, the same level's objects of every module) is
# a dispatched call and fails the check.
objdump_tool=$1
level=$2
objects=$3
all_objects=$4
status=0

# The dispatched names: the plain functions of namespace prim_l<level>
# (_ZN<n>prim_l<level><length><name>E...), each the level's implementation
# of the extern "C" routine of that name.
dispatched=$(
    IFS=';'
    for o in $all_objects; do
        "$objdump_tool" -t "$o"
    done | awk -v lvl="$level" '
        /^[0-9a-f]+ / {
            split(substr($0, 26), f, /[ \t]+/)
            name = f[3] == ".hidden" ? f[4] : f[3]
            if (f[1] == "*UND*" || substr($0, 24, 1) != "F")
                next
            prefix = "_ZN" length("prim_l" lvl) "prim_l" lvl
            if (substr(name, 1, length(prefix)) != prefix)
                next
            rest = substr(name, length(prefix) + 1)
            if (!match(rest, /^[0-9]+/))
                next
            n = substr(rest, 1, RLENGTH) + 0
            if (substr(rest, RLENGTH + n + 1, 1) == "E")
                print substr(rest, RLENGTH + 1, n)
        }' | sort -u | tr '\n' ' ')

old_ifs=$IFS
IFS=';'
for o in $objects; do
    IFS=$old_ifs
    # objdump -t: address, 7 flag characters, section, size, name.
    bad=$("$objdump_tool" -t "$o" | awk -v lvl="$level" -v dispatched="$dispatched" '
        BEGIN {
            n = split(dispatched, d, " ")
            for (i = 1; i <= n; i++)
                is_dispatched[d[i]] = 1
        }
        /^[0-9a-f]+ / {
            flags = substr($0, 18, 7)
            split(substr($0, 26), f, /[ \t]+/)
            section = f[1]
            name = f[3] == ".hidden" ? f[4] : f[3]
            if (section == "*UND*") {
                if (name in is_dispatched)
                    print "calls the dispatcher " name " (call PRIM_LEVEL_NS::" name ")"
                next
            }
            # The exception personality pointer: filled once by the loader.
            if (section == "*ABS*" || name ~ /^DW\.ref\./)
                next
            # The helper clang makes where an exception meets a noexcept
            # function (optimised builds): two plain calls, the same in
            # every object whatever its level.
            if (name == "__clang_call_terminate")
                next
            ns = length("prim_l" lvl)
            own = name ~ ("^_Z(Z|GVZ)?NK?" ns "prim_l" lvl)
            # Local functions stay inside the file; only global and weak
            # ones can stand in for those of another object.
            if (substr(flags, 7, 1) == "F" && substr(flags, 1, 1) != "l" && !own)
                print "code outside prim_l" lvl ": " name
            else if (substr(flags, 7, 1) == "O" && section ~ /^\.(data|bss)/ && section !~ /^\.data\.rel\.ro/)
                print "writable data: " name
        }' | c++filt)
    if [ -n "$bad" ]; then
        echo "$o:"
        echo "$bad" | sed 's/^/  /'
        status=1
    fi
done
exit $status
