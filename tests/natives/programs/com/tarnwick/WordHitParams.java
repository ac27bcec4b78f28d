package com.tarnwick;

// What hitTestPoint found: the word's index, the position in it, its range and text.
public class WordHitParams {
    public int wPos;
    public int lPos;
    public int startWord;
    public int endWord;
    public String word;
}
