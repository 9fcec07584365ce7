# The now-playing adapter's entry: korveld runs "perl <this script> <framework> <command>...".
# On Linux the framework folder holds korvel-media-adapter, which reads the media
# players on the session bus; this script hands it the command unchanged.
use strict;
use warnings;
my $framework = shift @ARGV;
die "usage: mediaremote-adapter.pl FRAMEWORK COMMAND...\n" unless defined $framework;
my $program = "$framework/korvel-media-adapter";
exec { $program } $program, @ARGV or die "can't run $program: $!\n";
