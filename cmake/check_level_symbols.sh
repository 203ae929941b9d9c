#!/bin/sh
# check_level_symbols.sh <objdump> <level> <objects>
#
# The objects of one processor level (1 to 4; <objects> is a CMake list, ';'
# between the files) may define global code only inside their level's
# namespace prim_l<level>: an inline function or template copy defined outside
# it is a weak symbol the linker may pick over the base-level copy, and its
# wider instructions would then run on every processor. Writable data is refused
# as well: each level would get its own copy of that state.
objdump_tool=$1
level=$2
objects=$3
status=0
old_ifs=$IFS
IFS=';'
for o in $objects; do
    IFS=$old_ifs
    # objdump -t: address, 7 flag characters, section, size, name.
    bad=$("$objdump_tool" -t "$o" | awk -v lvl="$level" '
        /^[0-9a-f]+ / {
            flags = substr($0, 18, 7)
            split(substr($0, 26), f, /[ \t]+/)
            section = f[1]
            name = f[3] == ".hidden" ? f[4] : f[3]
            # The exception personality pointer: filled once by the loader.
            if (section == "*UND*" || section == "*ABS*" || name ~ /^DW\.ref\./)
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
