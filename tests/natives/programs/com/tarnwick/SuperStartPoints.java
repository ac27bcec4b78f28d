package com.tarnwick;

// What Supervisor.GetStartPoints answers.
public class SuperStartPoints {
    public int m_deferred;
    public String[] m_startPoints;
    public String[] m_graphs;
    public String[] m_activities;

    public SuperStartPoints(int deferred) { m_deferred = deferred; }
}
