#pragma once
#include <arpa/inet.h>
#include <functional>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

// A server on a loopback port for one request: it reads the request's head and hands the
// connection to `answer`, which writes whatever reply the test needs (the socket is closed
// after it). `port` is 0 when no port could be had. The answer runs on the server's own thread;
// finish() and the destructor wait for it.
struct LoopbackServer
{
    int listener = -1;
    int port = 0;
    std::thread thread;

    explicit LoopbackServer (std::function<void (int client)> answer)
    {
        listener = socket (AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind (listener, reinterpret_cast<sockaddr*> (&address), length) != 0 || listen (listener, 1) != 0
             || getsockname (listener, reinterpret_cast<sockaddr*> (&address), &length) != 0)
            return;
        port = ntohs (address.sin_port);
        thread = std::thread ([this, answer]
        {
            const int client = accept (listener, nullptr, nullptr);
            if (client < 0)
                return;
            std::string request;
            char piece[4096];
            while (request.find ("\r\n\r\n") == std::string::npos)
            {
                const auto n = recv (client, piece, sizeof piece, 0);
                if (n <= 0)
                    break;
                request.append (piece, (size_t) n);
            }
            answer (client);
            close (client);
        });
    }

    ~LoopbackServer()
    {
        finish();
        close (listener);
    }

    // Waits for the answer to end (at once when no request came).
    void finish()
    {
        shutdown (listener, SHUT_RDWR);
        if (thread.joinable())
            thread.join();
    }

    // All of `bytes`, or false once the peer has gone.
    static bool sendAll (int client, const std::string& bytes)
    {
        for (size_t done = 0; done < bytes.size();)
        {
            const auto n = send (client, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += (size_t) n;
        }
        return true;
    }
};
