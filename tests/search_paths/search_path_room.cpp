// A program that does nothing, built with a long search path so that the
// survey's own check can write any search path into a copy of it in place.
int main()
{
    return 0;
}
