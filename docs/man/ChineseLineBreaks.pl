#!/usr/bin/perl
# groff 1.22 breaks lines only at spaces, and Chinese has none: a paragraph
# would run past the right margin ("can't break line"). This marks a break
# point (\:, which prints nothing) between two Chinese characters, except
# before closing punctuation and after opening punctuation, as Chinese
# typesetting breaks. Comment lines are left as they are.
use strict;
use warnings;
use open qw(:std :encoding(UTF-8));

my $ends = qr/[\p{sc=Han}\x{3001}\x{3002}\x{3009}\x{300B}\x{300D}\x{300F}\x{3011}\x{FF01}\x{FF09}\x{FF0C}\x{FF1A}\x{FF1B}\x{FF1F}\x{201D}]/;
my $starts = qr/[\p{sc=Han}\x{3008}\x{300A}\x{300C}\x{300E}\x{3010}\x{FF08}\x{201C}]/;
while (my $line = <STDIN>) {
    $line =~ s/(?<=$ends)(?=$starts)/\\:/g unless $line =~ /^\.\\"/;
    print $line;
}
